#include "app/ui/assets/asset_server.h"

#include <array>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/device_key/crypto_util.h"
#include "core/logging/logging.h"

namespace assets {
namespace {

constexpr std::string_view kLogTarget = "tarvik_desktop_lib::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return base::utf8::lossy(out);
}

// The extension of the last component, without the dot; empty when there is none.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return base::ascii::lower(name.substr(dot + 1));
}

std::optional<std::string_view> type_of_extension(std::string_view ext) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTable{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"svg", "image/svg+xml"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
  }};
  for (const auto& [e, t] : kTable)
    if (e == ext) return t;
  return std::nullopt;
}

std::optional<std::string_view> type_of_signature(std::string_view c) {
  auto starts = [&](std::string_view sig) { return c.substr(0, sig.size()) == sig; };
  if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (c.size() >= 12 && starts("RIFF") && c.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Replaces every occurrence of `placeholder` in `page` by a fresh nonce; answers the nonces.
std::vector<std::string> replace_nonces(std::string& page, std::string_view placeholder, const NonceSource& next) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    std::string nonce = std::to_string(next());
    page.replace(at, placeholder.size(), nonce);
    at += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

std::uint64_t system_nonce() {
  std::array<std::uint8_t, 8> b{};
  if (!crypto_util::system_random(b)) std::abort();  // no random source: never a guessable nonce
  std::uint64_t v = 0;
  for (std::uint8_t x : b) v = (v << 8) | x;
  return v;
}

}  // namespace

std::string request_key(std::string_view address) {
  std::string_view a = address;
  if (const auto cut = a.find_first_of("?#"); cut != std::string_view::npos) a = a.substr(0, cut);
  // The program's origin: scheme and authority.
  if (const auto scheme = a.find("://"); scheme != std::string_view::npos) {
    const auto path = a.find('/', scheme + 3);
    a = path == std::string_view::npos ? std::string_view{} : a.substr(path);
  }
  if (!a.empty() && a.back() == '/') a.remove_suffix(1);
  std::string path = percent_decode(a);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string_view part = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) {
      key.push_back('/');
      key.append(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (key.empty()) key = "/index.html";
  return key;
}

std::string content_type_for(std::string_view path, std::string_view content) {
  const std::string ext = extension_of(path);
  if (!ext.empty())
    if (auto t = type_of_extension(ext)) return std::string(*t);
  if (auto t = type_of_signature(content)) return std::string(*t);
  if (ext.empty() || ext == "bin") return "application/octet-stream";
  return "text/html";
}

std::string add_sources(std::string_view csp, std::string_view directive, const std::vector<std::string>& sources,
                        bool always) {
  if (sources.empty() && !always) return std::string(csp);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= csp.size()) {
    const auto semi = csp.find(';', start);
    std::string part = trim(csp.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (!part.empty()) parts.push_back(std::move(part));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  auto name_of = [](const std::string& p) { return p.substr(0, p.find_first_of(" \t")); };
  std::string* target = nullptr;
  for (auto& p : parts)
    if (name_of(p) == directive) target = &p;
  if (!target) {
    parts.emplace_back(directive);
    target = &parts.back();
  }
  // The directive's sources as words.
  std::vector<std::string> words;
  {
    std::string_view rest = std::string_view(*target).substr(directive.size());
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t') ++j;
      if (j > i) words.emplace_back(rest.substr(i, j - i));
      i = j;
    }
  }
  bool has_self = false;
  for (const auto& w : words) has_self = has_self || w == "'self'";
  std::string rebuilt(directive);
  for (const auto& w : words) rebuilt += " " + w;
  if (!has_self) rebuilt += " 'self'";
  for (const auto& s : sources) rebuilt += " " + s;
  *target = std::move(rebuilt);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

AssetServer::AssetServer(const AssetTable& table, std::optional<std::string> csp, NonceSource nonces)
    : table_(table), csp_(std::move(csp)), nonces_(nonces ? std::move(nonces) : NonceSource(system_nonce)) {}

base::Result<Answer> AssetServer::serve(std::string_view address) const {
  const std::string key = request_key(address);
  const std::string path = key.substr(1);
  std::string found_key = key;
  std::optional<std::string> content = table_.get(key);
  if (!content) {
    for (std::string candidate : {key + ".html", key + "/index.html", std::string("/index.html")}) {
      logging::debug(kLogTarget, "assets: " + path + " not found; trying " + candidate.substr(1));
      content = table_.get(candidate);
      if (content) {
        found_key = std::move(candidate);
        break;
      }
    }
  }
  if (!content) return base::fail("the asset " + path + " was not found");

  Answer answer;
  answer.content_type = content_type_for(path, *content);
  if (found_key.ends_with(".html") && csp_) {
    std::vector<std::string> script_sources, style_sources;
    for (const std::string& n : replace_nonces(*content, kScriptNoncePlaceholder, nonces_))
      script_sources.push_back("'nonce-" + n + "'");
    for (const std::string& n : replace_nonces(*content, kStyleNoncePlaceholder, nonces_))
      style_sources.push_back("'nonce-" + n + "'");
    for (const HashSource& h : table_.hash_sources(found_key))
      (h.kind == HashKind::script ? script_sources : style_sources).emplace_back(h.source);
    // A page's scripts come from its own origin: script-src holds 'self' even when the
    // host injects nothing that needs a hash.
    std::string policy = add_sources(*csp_, "script-src", script_sources, true);
    policy = add_sources(policy, "style-src", style_sources, false);
    answer.csp = std::move(policy);
  }
  answer.body = std::move(*content);
  return answer;
}

}  // namespace assets
