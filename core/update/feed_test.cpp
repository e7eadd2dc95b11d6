#include "core/update/feed.h"

#include <gtest/gtest.h>

namespace update {
namespace {

const std::vector<std::string> kWindowsKeys = {"windows-x86_64-nsis", "windows-x86_64"};
const std::vector<std::string> kLinuxKeys = {"linux-x86_64"};

base::Result<FeedEntry> entry_of(std::string_view text, const std::vector<std::string>& keys) {
  auto doc = base::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  auto release = read_feed(*doc);
  if (!release) return std::unexpected(release.error());
  return choose_entry(*release, keys);
}

TEST(UpdateFeed, DocumentsAndEntries) {
  struct Case {
    std::string_view name;
    std::string_view doc;
    const std::vector<std::string>* keys;
    std::string want;  // the chosen url, or "error: <reason>"
  };
  const Case cases[] = {
      {"top-level pair", R"({"version":"0.1.130","url":"https://h/p","signature":"c2ln"})", &kLinuxKeys, "https://h/p"},
      {"name in place of version", R"({"name":"v0.1.130","url":"https://h/p","signature":"s"})", &kLinuxKeys,
       "https://h/p"},
      {"version and name", R"({"version":"0.1.130","name":"0.1.130","url":"u","signature":"s"})", &kLinuxKeys,
       "error: duplicate field `version`"},
      {"no version", R"({"url":"u","signature":"s"})", &kLinuxKeys, "error: missing field `version`"},
      {"bad version", R"({"version":"latest","url":"u","signature":"s"})", &kLinuxKeys,
       "error: invalid value for `version`: latest"},
      {"no signature", R"({"version":"0.1.130","url":"https://h/p"})", &kLinuxKeys,
       "error: the `signature` field was not set on the updater response"},
      {"no url", R"({"version":"0.1.130","signature":"s"})", &kLinuxKeys,
       "error: the `url` field was not set on the updater response"},
      {"bad pub_date", R"({"version":"0.1.130","pub_date":"yesterday","url":"u","signature":"s"})", &kLinuxKeys,
       "error: invalid value for `pub_date`: yesterday"},
      {"good pub_date and unknown keys",
       R"({"version":"0.1.130","pub_date":"2026-12-01T10:00:00Z","extra":[1],"url":"u","signature":"s"})",
       &kLinuxKeys, "u"},
      {"long key first", R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"short","signature":"s"},
          "windows-x86_64-nsis":{"url":"long","signature":"s"}}})", &kWindowsKeys, "long"},
      {"short key fallback", R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"short","signature":"s"}}})",
       &kWindowsKeys, "short"},
      {"platforms win over the top level",
       R"({"version":"1.0.0","url":"top","signature":"s","platforms":{"linux-x86_64":{"url":"plat","signature":"s"}}})",
       &kLinuxKeys, "plat"},
      {"missing platform", R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"x","signature":"s"}}})",
       &kWindowsKeys,
       "error: None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
       "response `platforms` object"},
      {"platform entry without signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"x"}}})",
       &kLinuxKeys, "error: the `signature` field was not set on the updater response"},
      {"platforms is no object", R"({"version":"1.0.0","platforms":[]})", &kLinuxKeys,
       "error: invalid type for `platforms`, expected an object"},
  };
  for (const auto& c : cases) {
    auto got = entry_of(c.doc, *c.keys);
    const std::string text = got ? got->url : "error: " + got.error().message;
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(UpdateFeed, VersionReadWithoutLeadingV) {
  auto doc = base::parse_strict(R"({"version":"v0.1.130","notes":"n","url":"u","signature":"s"})");
  ASSERT_TRUE(doc);
  auto r = read_feed(*doc);
  ASSERT_TRUE(r);
  EXPECT_EQ(to_text(r->version), "0.1.130");
  EXPECT_EQ(r->notes, "n");
}

TEST(UpdateFeed, PlatformKeys) {
  EXPECT_EQ(platform_keys("windows", "x86_64", std::string("nsis")), kWindowsKeys);
  EXPECT_EQ(platform_keys("linux", "x86_64", std::nullopt), kLinuxKeys);
}

TEST(UpdateFeed, RequestUrlPlaceholders) {
  const EndpointValues values{"0.1.129+b\x01\xc3\xa9", "linux", "x86_64", "unknown"};
  struct Case {
    std::string_view endpoint, want;
  };
  const Case cases[] = {
      {"https://d/windows/latest.json", "https://d/windows/latest.json"},
      {"https://d/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}",
       "https://d/linux/x86_64/0.1.129%2Bb%01%C3%A9?k=unknown"},
      {"https://d/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/{{target}}", "https://d/linux-x86_64/linux"},
      {"https://d/{{target}}{{target}}", "https://d/linuxlinux"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_url(c.endpoint, values), c.want) << c.endpoint;
}

TEST(UpdateFeed, ValidUrls) {
  EXPECT_TRUE(is_valid_url("https://d/x"));
  EXPECT_TRUE(is_valid_url("http://127.0.0.1:8080/feed.json"));
  EXPECT_FALSE(is_valid_url("ftp://d/x"));
  EXPECT_FALSE(is_valid_url("https:///x"));
  EXPECT_FALSE(is_valid_url("https://d/a b"));
}

}  // namespace
}  // namespace update
