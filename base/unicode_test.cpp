#include "base/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/unicode_tables.h"
#include "base/utf8.h"

namespace base::unicode {
namespace {

constexpr char32_t kMaxCp = 0x10FFFF;

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

std::string hex(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

std::string u8(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) utf8::append(out, c);
  return out;
}

// Collects mismatches and prints the first few with the total.
class Mismatches {
 public:
  explicit Mismatches(const char* what) : what_(what) {}
  void add(char32_t cp, const std::string& detail) {
    if (++count_ <= 20) text_ += hex(cp) + " " + detail + "\n";
  }
  void check() const { EXPECT_EQ(count_, 0u) << what_ << " differs from ICU:\n" << text_; }

 private:
  const char* what_;
  unsigned count_ = 0;
  std::string text_;
};

TEST(UnicodeTables, SameUnicodeVersionAsIcu) {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  char icu[U_MAX_VERSION_STRING_LENGTH];
  std::snprintf(icu, sizeof icu, "%d.%d.", v[0], v[1]);
  EXPECT_EQ(std::string(tables::kUnicodeVersion).rfind(icu, 0), 0u)
      << "tables " << tables::kUnicodeVersion << ", ICU " << icu;
}

TEST(UnicodeTables, PropertiesMatchIcuOnEveryCodePoint) {
  Mismatches white("White_Space"), alpha("Alphabetic"), numeric("Numeric"), mark("combining mark");
  for (char32_t cp = 0; cp <= kMaxCp; ++cp) {
    const auto c = static_cast<UChar32>(cp);
    const bool icu_white = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    const bool icu_alpha = u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
    const auto gc = u_charType(c);
    const bool icu_numeric = gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
    const bool icu_mark = gc == U_NON_SPACING_MARK || gc == U_COMBINING_SPACING_MARK || gc == U_ENCLOSING_MARK;
    if (is_white_space(cp) != icu_white) white.add(cp, icu_white ? "missing" : "extra");
    if (is_alphabetic(cp) != icu_alpha) alpha.add(cp, icu_alpha ? "missing" : "extra");
    if (is_numeric(cp) != icu_numeric) numeric.add(cp, icu_numeric ? "missing" : "extra");
    if (is_combining_mark(cp) != icu_mark) mark.add(cp, icu_mark ? "missing" : "extra");
  }
  white.check();
  alpha.check();
  numeric.check();
  mark.check();
}

TEST(UnicodeTables, LowerCaseMatchesIcuRootLocaleOnEveryScalar) {
  Mismatches lower("full lower-case mapping");
  for (char32_t cp = 0; cp <= kMaxCp; ++cp) {
    if (is_surrogate(cp)) continue;
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t dst_len = u_strToLower(dst, 8, src, src_len, "", &err);
    ASSERT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    std::u32string icu;
    for (int32_t i = 0; i < dst_len;) {
      UChar32 c;
      U16_NEXT(dst, i, dst_len, c);
      icu += static_cast<char32_t>(c);
    }
    std::string ours;
    append_lower(ours, cp);
    if (ours != u8(icu)) {
      std::string detail = "ICU gives";
      for (char32_t c : icu) detail += " " + hex(c);
      lower.add(cp, detail);
    }
  }
  lower.check();
}

TEST(UnicodeTables, NonScalarsHaveNoPropertiesAndLowerToReplacement) {
  for (char32_t cp : {U'\xD800', U'\xDBFF', U'\xDC00', U'\xDFFF', char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    EXPECT_FALSE(is_white_space(cp) || is_alphabetic(cp) || is_numeric(cp) || is_combining_mark(cp)) << hex(cp);
    std::string out;
    append_lower(out, cp);
    EXPECT_EQ(out, "\uFFFD") << hex(cp);
  }
}

// The White_Space set, character by character.
TEST(Unicode, WhiteSpaceIsExactlyTheStandardSet) {
  std::set<char32_t> expected = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029,
                                 0x202F, 0x205F, 0x3000};
  for (char32_t cp = 0x2000; cp <= 0x200A; ++cp) expected.insert(cp);
  std::set<char32_t> actual;
  for (char32_t cp = 0; cp <= kMaxCp; ++cp)
    if (is_white_space(cp)) actual.insert(cp);
  EXPECT_EQ(actual, expected);
  // Look-alikes that are not white space.
  for (char32_t cp : {U'\u200B', U'\uFEFF', U'\u180E', U'\u001C'}) EXPECT_FALSE(is_white_space(cp)) << hex(cp);
}

TEST(Unicode, PropertiesOfSampleCharacters) {
  struct Case {
    char32_t cp;
    bool alpha, numeric, mark;
  };
  const Case cases[] = {
      {U'a', true, false, false},      {U'Z', true, false, false},      {U'7', false, true, false},
      {U'_', false, false, false},     {U'\'', false, false, false},    {U'\u00E9', true, false, false},
      {U'\u0663', false, true, false},  // Arabic-Indic digit three (Nd)
      {U'\u216B', true, true, false},   // Roman numeral twelve (Nl, Alphabetic)
      {U'\u00BD', false, true, false},  // vulgar fraction one half (No)
      {U'\u0301', false, false, true},  // combining acute accent (Mn)
      {U'\u0345', true, false, true},   // combining ypogegrammeni (Mn, Alphabetic)
      {U'\u0903', true, false, true},   // Devanagari sign visarga (Mc)
      {U'\u20DD', false, false, true},  // combining enclosing circle (Me)
      {U'\u4E2D', true, false, false},  // CJK ideograph inside a range of UnicodeData.txt
      {U'\U00031350', true, false, false},  // CJK extension H (new in 15.0)
      {U'\U0001F600', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.cp), c.alpha) << hex(c.cp);
    EXPECT_EQ(is_numeric(c.cp), c.numeric) << hex(c.cp);
    EXPECT_EQ(is_combining_mark(c.cp), c.mark) << hex(c.cp);
  }
}

TEST(Unicode, ToLower) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello, World 123!", "hello, world 123!"},
      {"\u0130", "i\u0307"},                // capital I with dot above: the unconditional full mapping
      {"\u0130STANBUL", "i\u0307stanbul"},  // no Turkish rules in the root locale
      {"I", "i"},
      {"\u1E9E", "\u00DF"},                 // capital sharp s
      {"\u00DF", "\u00DF"},                 // no lower-case change
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},  // no final-sigma context rule
      {"\u216B", "\u217B"},                 // Roman numeral twelve
      {"\u1F88", "\u1F80"},                 // Greek with prosgegrammeni
      {"\u212A", "k"},                      // Kelvin sign
      {"\U00010400", "\U00010428"},         // Deseret
      {"\U0001E900", "\U0001E922"},         // Adlam
      {"\u00C9T\u00C9", "\u00E9t\u00E9"},
      {"A\xFF" "B", "a\uFFFD" "b"},
      {"\xE2\x82" "A", "\uFFFD" "a"},       // truncated sequence: one U+FFFD
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, ToLowerOfEveryScalarMatchesAppendLower) {
  std::string all, expected;
  for (char32_t cp = 0; cp <= kMaxCp; ++cp) {
    if (is_surrogate(cp)) continue;
    utf8::append(all, cp);
    append_lower(expected, cp);
  }
  const std::string lowered = to_lower(all);
  EXPECT_TRUE(utf8::valid(lowered));
  EXPECT_TRUE(lowered == expected);
}

}  // namespace
}  // namespace base::unicode

namespace {

TEST(UnicodeTrim, WhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  for (const Case& c : std::initializer_list<Case>{{"  a b \t", "a b"},
                                                   {"\xe3\x80\x80x\xc2\xa0", "x"},  // U+3000, U+00A0
                                                   {" \n ", ""},
                                                   {"", ""},
                                                   {"\xff ", "\xff"}}) {
    EXPECT_EQ(base::unicode::trim_white_space(c.in), c.out) << c.in;
  }
}

TEST(Ascii, LowerAndCaseInsensitiveEquality) {
  EXPECT_EQ(base::ascii::lower("Content-TYPE \xc3\x84"), "content-type \xc3\x84");
  EXPECT_TRUE(base::ascii::iequal("Software", "SOFTWARE"));
  EXPECT_FALSE(base::ascii::iequal("\xc3\x84", "\xc3\xa4"));  // only ASCII letters fold
  EXPECT_FALSE(base::ascii::iequal("ab", "abc"));
}

}  // namespace
