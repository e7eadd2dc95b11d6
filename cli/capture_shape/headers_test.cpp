#include "cli/capture_shape/headers.h"

#include <gtest/gtest.h>

#include "cli/capture_shape/capture_shape_testing.h"

namespace capture_shape {
namespace {

using namespace capture_shape::testing;

TEST(CodingName, NamesKnownCodingsAndCallsTheRestOther) {
  const std::pair<const char*, const char*> cases[] = {
      {"GZIP", "gzip"},      {" gzip ", "gzip"},         {"x-gzip", "x-gzip"}, {"Br", "br"},
      {"deflate", "deflate"}, {"identity", "identity"},   {"gzip, br", "other"}, {"compress", "other"},
      {"zstd", "other"},     {"", "other"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(coding_name(value), name) << value;
}

TEST(FindHeader, MatchesTrimmedNameIgnoringCaseAndReturnsTheStoredValue) {
  const HeaderList h = {{"accept", "x"}, {" Content-Encoding ", " gzip "}, {"content-encoding", "br"}};
  EXPECT_EQ(find_header(h, "content-encoding"), std::optional<std::string_view>(" gzip "));
  EXPECT_EQ(find_header(h, "missing"), std::nullopt);
}

TEST(HeaderPairs, GroupsValuesOfOneNameInFirstSeenOrderAndReplacesInvalidUtf8) {
  const RawHeader raw[] = {{"X-A", "1"}, {"b", "\xFF"}, {"x-a", "2"}};
  const HeaderList pairs = header_pairs(raw);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].name, "x-a");
  EXPECT_EQ(pairs[0].value, "1");
  EXPECT_EQ(pairs[1].name, "x-a");
  EXPECT_EQ(pairs[1].value, "2");
  EXPECT_EQ(pairs[2].name, "b");
  EXPECT_EQ(pairs[2].value, "\xEF\xBF\xBD");
  EXPECT_TRUE(header_pairs({}).empty());
}

TEST(DecodeBody, UndoesEachCoding) {
  const std::string text = "{\"usage\":{\"input_tokens\":12}} repeated repeated repeated";
  const std::pair<const char*, std::string> cases[] = {
      {"gzip", gzip(text)},
      {"x-gzip", gzip(text)},
      {"deflate", deflate_with(text, 15)},
      {"deflate", deflate_with(text, -15)},
      {"br", brotli(text)},
      {"gzip", gzip(text.substr(0, 10)) + gzip(text.substr(10))},  // two members
  };
  for (const auto& [name, bytes] : cases) {
    const auto d = decode_body(name, bytes);
    ASSERT_TRUE(d) << name;
    EXPECT_EQ(d->bytes(), text) << name;
  }
}

TEST(DecodeBody, RefusesWhatCannotBeUndone) {
  const std::string text = "hello hello hello";
  const std::pair<const char*, std::string> cases[] = {
      {"other", text},
      {"br", text},
      {"gzip", text},
      {"deflate", "neither zlib nor deflate"},
      {"gzip", gzip(text).substr(0, 12)},           // cut short
      {"gzip", gzip(text) + "junk after the member"},  // not a member
      {"br", brotli(text) + "x"},
      {"deflate", deflate_with(text, 15) + "x"},
  };
  for (const auto& [name, bytes] : cases) {
    const auto d = decode_body(name, bytes);
    ASSERT_FALSE(d) << name;
    EXPECT_EQ(d.error(), Unreadable::encoding) << name;
  }
}

TEST(DecodeBody, IdentityBorrowsTheBytes) {
  const std::string body = "abc";
  const auto d = decode_body("identity", body);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes().data(), body.data());
}

TEST(DecodeBody, AcceptsTheLimitAndRefusesOneByteMore) {
  for (const char* name : {"gzip", "deflate", "br"}) {
    for (const std::size_t n : {kDecodedLimit, kDecodedLimit + 1}) {
      const std::string plain(n, '\0');
      const std::string packed = std::string(name) == "br" ? brotli(plain) : deflate_with(plain, std::string(name) == "gzip" ? 31 : 15);
      ASSERT_LT(packed.size(), 64 * 1024u);
      const auto d = decode_body(name, packed);
      if (n == kDecodedLimit) {
        ASSERT_TRUE(d) << name;
        EXPECT_EQ(d->bytes().size(), n);
      } else {
        ASSERT_FALSE(d) << name;
        EXPECT_EQ(d.error(), Unreadable::too_large) << name;
      }
    }
  }
  // The limit holds for the members of a gzip body together.
  const std::string half(kDecodedLimit / 2 + 1, 'a');
  const auto two = decode_body("gzip", gzip(half) + gzip(half));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), Unreadable::too_large);
}

TEST(GzipChecksum, PassesBytesOnAndMatchesTheGzipTrailer) {
  const std::string text = "some decoded text";
  const std::string packed = gzip(text);
  std::string seen;
  GzipChecksum stage = gzip_decoder_new([&](std::string_view b) { seen += b; });
  stage.write(text.substr(0, 5));
  stage.write(text.substr(5));
  EXPECT_EQ(seen, text);
  EXPECT_EQ(stage.size(), text.size());
  EXPECT_TRUE(stage.trailer_matches(std::string_view(packed).substr(packed.size() - 8)));
  stage.write("x");
  EXPECT_FALSE(stage.trailer_matches(std::string_view(packed).substr(packed.size() - 8)));
}

TEST(TrimWhite, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_white("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_white("   "), "");
  EXPECT_EQ(trim_white("\xFF "), "\xFF");
}

}  // namespace
}  // namespace capture_shape
