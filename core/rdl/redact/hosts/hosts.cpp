#include "core/rdl/redact/hosts/hosts.h"

#include <array>

#include "base/embed.h"
#include "base/unicode.h"
#include "base/utf8.h"

TARVIK_EMBEDDED(rdl_private_hosts_json)

namespace rdl {
namespace {

std::string_view trim_unicode_white(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t p = b;
    const char32_t cp = base::utf8::decode(s, p);
    if (!base::unicode::is_white_space(cp)) break;
    b = p;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    const char32_t cp = base::utf8::decode(s, p);
    if (p != e || !base::unicode::is_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string_view drop_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Equal to the domain, or a subdomain of it.
bool host_under(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::string normalize_host_name(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at != std::string_view::npos) text = text.substr(at + 1);
  return base::ascii::lower(drop_trailing_dots(trim_unicode_white(text)));
}

}  // namespace rdl

namespace rdl::redact {

std::string url_host(std::string_view text) {
  const std::string lowered = base::ascii::lower(rdl::trim_unicode_white(text));
  std::string_view s = lowered;
  if (const std::size_t p = s.rfind("://"); p != std::string_view::npos) s = s.substr(p + 3);
  if (const std::size_t p = s.find_first_of("/?#"); p != std::string_view::npos) s = s.substr(0, p);
  if (const std::size_t p = s.rfind('@'); p != std::string_view::npos) s = s.substr(p + 1);
  if (const std::size_t p = s.find(':'); p != std::string_view::npos) s = s.substr(0, p);
  return std::string(rdl::drop_trailing_dots(s));
}

std::vector<std::string_view> host_attributes(const base::Json::object_t& attributes) {
  std::vector<std::string_view> hosts;
  for (const char* key : {"url.domain", "server.address", "morvenet.tool.mcp.url_host"}) {
    const auto it = attributes.find(key);
    if (it != attributes.end() && it->second.is_string()) hosts.emplace_back(it->second.get_ref<const std::string&>());
  }
  const auto it = attributes.find("morvenet.tool.target");
  if (it != attributes.end() && it->second.is_object()) {
    if (const std::string* h = base::find_string(it->second, "url_host")) hosts.emplace_back(*h);
  }
  return hosts;
}

std::string_view private_hosts_document_text() { return rdl_private_hosts_json_view(); }

base::Result<std::vector<PrivateHostRow>> parse_private_host_table(std::string_view document_text) {
  auto doc = base::parse_strict(document_text);
  if (!doc) return base::fail("private host table does not parse: " + doc.error().message);
  const base::Json* rows = base::find_member(*doc, "rows");
  if (rows == nullptr || !rows->is_array()) return base::fail("private host table has no rows array");
  std::vector<PrivateHostRow> table;
  table.reserve(rows->size());
  for (const base::Json& row : *rows) {
    if (!row.is_array() || row.size() != 2 || !row[0].is_string() || !row[1].is_string())
      return base::fail("private host row is not a pair of texts");
    table.push_back(PrivateHostRow{row[0].get<std::string>(), row[1].get<std::string>()});
  }
  return table;
}

const std::vector<PrivateHostRow>& private_host_table() {
  static const std::vector<PrivateHostRow> table = [] {
    auto t = parse_private_host_table(private_hosts_document_text());
    return t ? std::move(*t) : std::vector<PrivateHostRow>{};
  }();
  return table;
}

std::optional<std::string> private_host_category(std::string_view host_text, const std::vector<std::string>& org_domains) {
  const std::string host = url_host(host_text);
  if (host.empty()) return std::nullopt;
  for (const PrivateHostRow& row : private_host_table())
    if (rdl::host_under(host, row.domain)) return row.category;
  static constexpr std::array<std::string_view, 3> kBankingWords = {"onlinebanking", "ebanking", "netbanking"};
  for (std::string_view w : kBankingWords)
    if (host.find(w) != std::string::npos) return std::string("banking");
  for (const std::string& d : org_domains)
    if (rdl::host_under(host, url_host(d))) return std::string("org");
  return std::nullopt;
}

}  // namespace rdl::redact
