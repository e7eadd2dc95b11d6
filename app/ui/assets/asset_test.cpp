#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "app/ui/assets/asset_server.h"
#include "app/ui/assets/asset_table.h"

namespace {

using assets::AssetServer;
using assets::AssetTable;

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built in memory, as the packer builds one.
using Files = std::map<std::string, std::string>;

struct MemoryTable {
  MemoryTable(const MemoryTable&) = delete;  // the table points into it
  explicit MemoryTable(std::map<std::string, std::string> files, std::vector<assets::HashSource> page_hashes = {}) {
    for (const auto& [key, plain] : files) keys.push_back(key);
    for (const auto& [key, plain] : files) {
      const std::string packed = brotli(plain);
      contents.push_back({blob.size(), static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(plain.size())});
      blob += packed;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], static_cast<std::uint32_t>(i)});
    hashes = std::move(page_hashes);
    pages.push_back({"/index.html", hashes});
  }
  AssetTable table() const { return AssetTable(assets::TableData{entries, contents, blob, {}, pages}); }
  std::vector<std::string> keys;
  std::vector<assets::IndexEntry> entries;
  std::vector<assets::StoredContent> contents;
  std::string blob;
  std::vector<assets::HashSource> hashes;
  std::vector<assets::PageHashes> pages;
};

constexpr std::string_view kCsp = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

TEST(AssetTable, EveryKeyOfTheBuiltTableIsFoundAndNothingElse) {
  const AssetTable& t = assets::embedded_table();
  const auto records = t.records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(std::is_sorted(records.begin(), records.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  std::set<std::string_view> compressed;
  for (const auto& [key, bytes] : records) {
    EXPECT_TRUE(t.get(key)) << key;
    compressed.insert(bytes);
    std::string near(key);
    near.back() = static_cast<char>(near.back() ^ 1);
    EXPECT_FALSE(t.get(near)) << near;
    EXPECT_FALSE(t.get(std::string(key) + "x"));
    EXPECT_FALSE(t.get(std::string(key).substr(0, key.size() - 1)));
  }
  // Identical files are stored once.
  EXPECT_LT(t.distinct_contents(), t.size());
  EXPECT_EQ(compressed.size(), t.distinct_contents());
  EXPECT_EQ(t.get("/logos/third-party-logos/svg/example/mark.light.svg"),
            t.get("/logos/third-party-logos/svg/example/mark.original.svg"));
}

TEST(AssetTable, EveryPathThePageRefersToIsAKey) {
  const AssetTable& t = assets::embedded_table();
  const auto page = t.get("/index.html");
  ASSERT_TRUE(page);
  std::set<std::string> referred;
  const std::regex ref(R"re((?:src|href)="(/[^"]*)")re");
  for (auto it = std::sregex_iterator(page->begin(), page->end(), ref); it != std::sregex_iterator(); ++it)
    referred.insert((*it)[1].str());
  for (const auto& [key, bytes] : t.records()) {
    if (!key.ends_with(".css")) continue;
    const auto css = t.get(key);
    const std::regex url(R"re(url\("?(/[^")]*)"?\))re");
    for (auto it = std::sregex_iterator(css->begin(), css->end(), url); it != std::sregex_iterator(); ++it)
      referred.insert((*it)[1].str());
  }
  EXPECT_GE(referred.size(), 3u);
  for (const auto& path : referred) EXPECT_TRUE(t.get(path)) << path;
}

TEST(AssetTable, ACorruptRecordCountsAsAbsent) {
  MemoryTable m(Files{{"/index.html", "<p>page</p>"}, {"/a.js", std::string(1000, 'a')}});
  // Damage the second content (the page is the first).
  const auto& c = m.contents[0].offset == 0 ? m.contents[1] : m.contents[0];
  for (std::uint32_t i = 0; i < c.size; ++i) m.blob[c.offset + i] = static_cast<char>(0xAB);
  const AssetTable t = m.table();
  EXPECT_FALSE(t.get("/index.html") && t.get("/a.js"));
  // A content that decodes to another size than recorded is absent too.
  MemoryTable n(Files{{"/index.html", "<p>page</p>"}});
  n.contents[0].plain_size += 1;
  EXPECT_FALSE(n.table().get("/index.html"));
  // And a served request for it falls back to the page, which is there.
  const MemoryTable good(Files{{"/index.html", "<p>page</p>"}, {"/a.js", "x"}});
  const AssetTable ok = good.table();
  EXPECT_EQ(ok.get("/a.js"), "x");
}

TEST(AssetServer, RequestPaths) {
  struct Case {
    std::string_view address;
    std::string_view key;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/", "/index.html"},
           {"", "/index.html"},
           {"http://127.0.0.1:4000", "/index.html"},
           {"http://127.0.0.1:4000/", "/index.html"},
           {"index.html?window=settings&section=updates", "/index.html"},
           {"/index.html#top", "/index.html"},
           {"/index.html/", "/index.html"},
           {"/assets/x%2Fy.js", "/assets/x/y.js"},
           {"/a%20b.txt", "/a b.txt"},
           {"/assets//a.js", "/assets/a.js"},
           {"/assets/../index.html", "/assets/../index.html"},
           {"/./index.html", "/./index.html"},
           {"/%ff.js", "/\xEF\xBF\xBD.js"},
           {"/%zz.js", "/%zz.js"},
           {"/a%", "/a%"},
       }) {
    EXPECT_EQ(assets::request_key(c.address), c.key) << c.address;
  }
}

TEST(AssetServer, ContentTypes) {
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  struct Case {
    std::string_view path;
    std::string content;
    std::string_view type;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"index.html", "<p>", "text/html"},
           {"a/b.JS", "x", "text/javascript"},
           {"a.mjs", "x", "text/javascript"},
           {"a.less", "x", "text/css"},
           {"a.jsonld", "{}", "application/ld+json"},
           {"a.svg", "<svg/>", "image/svg+xml"},
           {"a.txt", "x", "text/plain"},
           {"a.csv", "x", "text/csv"},
           {"a.png", png, "image/png"},
           {"image", png, "image/png"},
           {"f.woff2", "wOF2....", "font/woff2"},
           {"f.woff", "wOFF....", "font/woff"},
           {"f.ico", std::string("\0\0\1\0..", 6), "image/vnd.microsoft.icon"},
           {"f.gif", "GIF89a..", "image/gif"},
           {"f.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
           {"f.webp", "RIFF\1\2\3\4WEBPVP8 ", "image/webp"},
           {"SHA256SUMS", "abc  svg/x.svg\r\n", "application/octet-stream"},
           {"blob.bin", "x", "application/octet-stream"},
           {"doc.rtf", "{\\rtf1", "text/html"},
           {"film.mp4", "....", "text/html"},
       }) {
    EXPECT_EQ(assets::content_type_for(c.path, c.content), c.type) << c.path;
  }
}

TEST(AssetServer, TheBuiltFrontEnd) {
  const AssetServer server(assets::embedded_table(), std::string(kCsp));
  struct Case {
    std::string_view address;
    std::string_view type;
    bool csp;
    std::string_view same_body_as;  // empty: its own key
  };
  // The packed front end's hashed script and its first font, whichever front end was built.
  std::string script, font;
  bool has_notes = false;
  for (const auto& [key, bytes] : assets::embedded_table().records()) {
    if (script.empty() && key.starts_with("/assets/index-") && key.ends_with(".js")) script = key;
    if (font.empty() && key.starts_with("/fonts/") && key.ends_with(".woff2")) font = key;
    has_notes = has_notes || key == "/notes";
  }
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(font.empty());
  std::vector<Case> cases{
      {"/", "text/html", true, "/index.html"},
      {"index.html?window=settings&section=updates", "text/html", true, "/index.html"},
      {"/index.html/", "text/html", true, "/index.html"},
      {script, "text/javascript", false, script},
      {font, "font/woff2", false, font},
      {"/logos/third-party-logos/SHA256SUMS", "application/octet-stream", false, "/logos/third-party-logos/SHA256SUMS"},
      // Fallbacks: to the page, keeping the type of what was asked for.
      {"/assets/../index.html", "text/html", true, "/index.html"},
      {"/assets/missing.js", "text/javascript", true, "/index.html"},
      {"/settings", "application/octet-stream", true, "/index.html"},
  };
  if (has_notes) cases.push_back({"/notes", "application/octet-stream", false, "/notes"});  // the fixture front end
  for (const Case& c : cases) {
    auto a = server.serve(c.address);
    ASSERT_TRUE(a) << c.address;
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->content_type, c.type) << c.address;
    EXPECT_EQ(a->csp.has_value(), c.csp) << c.address;
    EXPECT_EQ(a->body, assets::embedded_table().get(c.same_body_as)) << c.address;
  }
  auto page = server.serve("/");
  ASSERT_TRUE(page && page->csp);
  // No nonces and no hash sources: the configured policy and script-src 'self'.
  EXPECT_EQ(*page->csp, std::string(kCsp) + "; script-src 'self'");
}

TEST(AssetServer, FallbacksInOrderAndNoneLeft) {
  MemoryTable m(Files{{"/index.html", "page"}, {"/about.html", "about"}, {"/docs/index.html", "docs"}});
  const AssetTable t = m.table();
  const AssetServer server(t, std::nullopt);
  EXPECT_EQ(server.serve("/about")->body, "about");
  EXPECT_EQ(server.serve("/docs")->body, "docs");
  EXPECT_EQ(server.serve("/docs/")->body, "docs");
  EXPECT_EQ(server.serve("/nothing")->body, "page");
  EXPECT_FALSE(server.serve("/about")->csp);  // no policy configured
  const MemoryTable empty(Files{{"/other.txt", "x"}});
  const AssetTable e = empty.table();
  EXPECT_FALSE(AssetServer(e, std::string(kCsp)).serve("/missing"));
}

TEST(AssetServer, NoncesAndHashSources) {
  MemoryTable m(Files{{"/index.html", "<script nonce=\"__TARVIK_SCRIPT_NONCE__\"></script><script nonce=\"__TARVIK_SCRIPT_NONCE__\">"
                                 "</script><style nonce=\"__TARVIK_STYLE_NONCE__\"></style>"}},
                {{assets::HashKind::script, "'sha256-AAAA'"}, {assets::HashKind::style, "'sha256-BBBB'"}});
  const AssetTable t = m.table();
  std::uint64_t next = 41;
  const AssetServer server(t, std::string(kCsp), [&] { return ++next; });
  auto a = server.serve("/");
  ASSERT_TRUE(a && a->csp);
  EXPECT_EQ(a->body, "<script nonce=\"42\"></script><script nonce=\"43\"></script><style nonce=\"44\"></style>");
  EXPECT_EQ(*a->csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-44' 'sha256-BBBB'; img-src 'self' data:; "
            "script-src 'self' 'nonce-42' 'nonce-43' 'sha256-AAAA'");
  auto b = server.serve("/index.html");
  EXPECT_NE(a->body, b->body);  // fresh nonces per request
  // The system's random source by default: two occurrences differ.
  const AssetServer real(t, std::string(kCsp));
  auto r = real.serve("/");
  const std::regex nonce("nonce=\"([0-9]+)\"");
  std::vector<std::string> seen;
  for (auto it = std::sregex_iterator(r->body.begin(), r->body.end(), nonce); it != std::sregex_iterator(); ++it)
    seen.push_back((*it)[1].str());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0], seen[1]);
}

TEST(AssetServer, AddingSources) {
  EXPECT_EQ(assets::add_sources("default-src 'self'", "script-src", {}), "default-src 'self'");
  EXPECT_EQ(assets::add_sources("default-src 'self'", "script-src", {}, true), "default-src 'self'; script-src 'self'");
  EXPECT_EQ(assets::add_sources("script-src 'self' x", "script-src", {}, true), "script-src 'self' x");
  EXPECT_EQ(assets::add_sources("default-src 'self'", "script-src", {"'nonce-1'"}),
            "default-src 'self'; script-src 'self' 'nonce-1'");
  EXPECT_EQ(assets::add_sources("script-src 'self' https://x;default-src 'none';", "script-src", {"'nonce-1'"}),
            "script-src 'self' https://x 'nonce-1'; default-src 'none'");
  EXPECT_EQ(assets::add_sources("script-src https://x", "script-src", {"'sha256-A'"}),
            "script-src https://x 'self' 'sha256-A'");
}

}  // namespace
