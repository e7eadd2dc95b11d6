#include "base/utf8.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace base::utf8 {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string rep(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

TEST(Utf8, Valid) {
  struct Case {
    std::string s;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("a\0b", 3), true},
      {"\xC2\x80", true},               // U+0080, smallest 2-byte
      {"\xDF\xBF", true},               // U+07FF
      {"\xE0\xA0\x80", true},           // U+0800, smallest 3-byte
      {"\xED\x9F\xBF", true},           // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},           // U+E000, just above
      {"\xEF\xBF\xBF", true},           // U+FFFF
      {"\xF0\x90\x80\x80", true},       // U+10000, smallest 4-byte
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC0\x80", false},              // overlong NUL
      {"\xC1\xBF", false},              // overlong U+007F
      {"\xE0\x80\x80", false},          // overlong 3-byte
      {"\xE0\x9F\xBF", false},          // overlong U+07FF
      {"\xF0\x80\x80\x80", false},      // overlong 4-byte
      {"\xF0\x8F\xBF\xBF", false},      // overlong U+FFFF
      {"\xED\xA0\x80", false},          // U+D800
      {"\xED\xBF\xBF", false},          // U+DFFF
      {"\xED\xA0\xBD\xED\xB8\x80", false},  // surrogate pair in CESU-8 form
      {"\xF4\x90\x80\x80", false},      // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},  // 5-byte form
      {"\xFE", false},
      {"\xFF", false},
      {"\x80", false},                  // lone continuation byte
      {"a\xBF", false},
      {"\xC3", false},                  // truncated at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x82" "a", false},          // truncated before ASCII
      {"\xC3\xA9\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.s), c.ok) << testing::PrintToString(c.s);
}

// Long ASCII runs are checked many bytes at a time: a sequence, good or bad, is judged the
// same wherever it falls in them (every offset within and across the blocks, at the end).
TEST(Utf8, ValidJudgesASequenceAnywhereInALongAsciiRun) {
  const std::pair<std::string, bool> seqs[] = {
      {"\xC3\xA9", true},     {"\xF0\x9F\x98\x80", true}, {"\x80", false},         {"\xC3", false},
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xE2\x82" "a", false}, {"\xFF", false},
  };
  for (const auto& [seq, ok] : seqs) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {0u, 1u, 15u, 16u, 17u, 33u}) {
        const std::string text = std::string(before, 'a') + seq + std::string(after, 'z');
        EXPECT_EQ(valid(text), ok) << testing::PrintToString(seq) << " after " << before << " bytes, " << after << " after";
      }
    }
  }
  EXPECT_TRUE(valid(std::string(1 << 16, 'x')));
  std::string nul(48, '\0');
  EXPECT_TRUE(valid(nul));
  nul[47] = '\x80';
  EXPECT_FALSE(valid(nul));
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // The example of the Unicode standard's U+FFFD substitution practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + rep(1) + rep(1) + rep(1) + "b" + rep(1) + "c" + rep(2) + "d"},
      {"\xC0\xAF", rep(2)},             // overlong: C0 can start nothing
      {"\xE0\x80\x80", rep(3)},         // overlong: 80 is not a valid second byte after E0
      {"\xED\xA0\x80", rep(3)},         // surrogate
      {"\xF4\x90\x80\x80", rep(4)},     // above U+10FFFF
      {"\xF0\x9F\x98", rep(1)},         // truncated 4-byte form at the end
      {"\xF0\x9F\x98" "A", rep(1) + "A"},
      {"\xE2\x82\xE2\x82\xAC", rep(1) + "\xE2\x82\xAC"},
      {"\xFF\xFE", rep(2)},
      {"\x80\x80", rep(2)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy(c.in), c.out) << testing::PrintToString(c.in);
}

// valid() and lossy() against ICU's conversion with U+FFFD substitution, which follows the
// same maximal-subpart practice, on every string of up to two bytes and on random strings
// made of bytes that sit on the edges of the encoding.
TEST(Utf8, ValidAndLossyAgreeWithIcu) {
  auto icu_lossy = [](const std::string& s, bool& icu_valid) {
    std::vector<UChar> u16(s.size() + 1);
    int32_t n16 = 0, subs = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &n16, s.data(),
                         static_cast<int32_t>(s.size()), 0xFFFD, &subs, &err);
    EXPECT_TRUE(U_SUCCESS(err));
    icu_valid = subs == 0;
    std::string out(s.size() * 3 + 4, '\0');
    int32_t n8 = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n8, u16.data(), n16, &err);
    EXPECT_TRUE(U_SUCCESS(err));
    out.resize(static_cast<std::size_t>(n8));
    return out;
  };
  unsigned failures = 0;
  auto check = [&](const std::string& s) {
    bool icu_valid = false;
    const std::string expected = icu_lossy(s, icu_valid);
    const std::string ours = lossy(s);
    if ((valid(s) != icu_valid || ours != expected || !valid(ours)) && ++failures <= 10)
      ADD_FAILURE() << testing::PrintToString(s) << " valid " << valid(s) << " lossy "
                    << testing::PrintToString(ours) << ", ICU " << icu_valid << " "
                    << testing::PrintToString(expected);
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5,
                                 0xFE, 0xFF};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof edges - 1), len(1, 9);
  for (int i = 0; i < 100000; ++i) {
    std::string s(len(rng), '\0');
    for (auto& ch : s) ch = static_cast<char>(edges[pick(rng)]);
    check(s);
  }
  EXPECT_EQ(failures, 0u);
}

TEST(Utf8, CutAtBoundary) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀: 1+2+3+4 bytes
  struct Case {
    std::size_t max;
    std::size_t len;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6},
                        {8, 6}, {9, 6}, {10, 10}, {11, 10}, {1000, 10}};
  for (const auto& c : cases) EXPECT_EQ(cut_at_boundary(s, c.max), s.substr(0, c.len)) << c.max;
  EXPECT_EQ(cut_at_boundary("", 0), "");
  EXPECT_EQ(cut_at_boundary("\xF0\x9F\x98\x80", 3), "");
}

TEST(Utf8, CountScalars) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("abc"), 3u);
  EXPECT_EQ(count_scalars(std::string("\0\0", 2)), 2u);
  EXPECT_EQ(count_scalars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(count_scalars("e\xCC\x81"), 2u);  // e + combining acute: two scalars
}

TEST(Utf8, AppendAndDecodeRoundTripEveryScalar) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    append(s, cp);
    std::size_t pos = 0;
    const char32_t back = decode(s, pos);
    if (back != cp || pos != s.size() || !valid(s)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
      break;
    }
  }
}

TEST(Utf8, AppendWritesReplacementForNonScalars) {
  for (char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0x7FFFFFFF},
                      char32_t{0xFFFFFFFF}}) {
    std::string s;
    append(s, cp);
    EXPECT_EQ(s, kFffd) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8, DecodeSteps) {
  const std::string s = "a\xC3\xA9\xFF\xE2\x82\xAC\xE2\x82";
  std::size_t pos = 0;
  std::vector<std::pair<char32_t, std::size_t>> got;
  while (pos < s.size()) {
    const char32_t cp = decode(s, pos);
    got.emplace_back(cp, pos);
  }
  const std::vector<std::pair<char32_t, std::size_t>> want = {
      {U'a', 1}, {U'\u00E9', 3}, {U'\uFFFD', 4}, {U'\u20AC', 7}, {U'\uFFFD', 8}, {U'\uFFFD', 9}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace base::utf8
