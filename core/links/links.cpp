#include "core/links/links.h"
#include "base/unicode.h"

namespace links {
namespace {

constexpr std::array<std::string_view, 10> kLinkIds = {
    "about-support",     "account-guides",      "account-contact",     "account-glossary",
    "account-changelog", "tray-open-console",   "account-help-center", "header-open-console",
    "notice-privacy-policy", "settings-privacy-policy"};

constexpr std::array<std::string_view, 4> kOwnHosts = {TARVIK_IDENTITY_HOST, TARVIK_WEBSITE_HOST,
                                                       TARVIK_CONTROL_PROD_HOST, TARVIK_CONTROL_STAGING_HOST};

// First path segments of the sign-in and enrollment pages, which are never tagged.
constexpr std::array<std::string_view, 11> kUntaggedSegments = {
    "sso", "auth", "oauth", "token", "login", "enroll", "desktop", "callback", "functions", "authorize", "enrollment"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view x : list)
    if (x == s) return true;
  return false;
}

}  // namespace

std::span<const std::string_view> link_ids() { return kLinkIds; }

std::span<const std::string_view> own_hosts() { return kOwnHosts; }

bool parse_link_id(std::string_view text) { return is_one_of(text, kLinkIds); }

bool query_has_utm(std::string_view query) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const std::string_view name = piece.substr(0, piece.find('='));
      if (name.size() >= 4 && starts_with_ignoring_case(name, "utm_")) return true;
    }
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

std::string tag_link(std::string_view link, std::string_view link_id, std::span<const std::string_view> hosts) {
  constexpr std::string_view kScheme = "https://";
  if (!parse_link_id(link_id) || !starts_with_ignoring_case(link, kScheme)) return std::string(link);
  std::string_view rest = link.substr(kScheme.size());
  std::optional<std::string_view> fragment;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);

  const std::string lower_host = base::ascii::lower(host);
  bool own = false;
  for (std::string_view h : hosts) own = own || h == lower_host;
  if (!own) return std::string(link);

  std::string_view segment = path;
  while (!segment.empty() && segment.front() == '/') segment.remove_prefix(1);
  segment = segment.substr(0, segment.find('/'));
  if (is_one_of(std::string_view(base::ascii::lower(segment)), kUntaggedSegments)) return std::string(link);
  if (query && query_has_utm(*query)) return std::string(link);

  std::string out(kScheme);
  out.append(host).append(path).append("?");
  if (query && !query->empty()) out.append(*query).append("&");
  out.append("utm_source=morvenet-desktop&utm_medium=app&utm_campaign=desktop-app&utm_content=").append(link_id);
  if (fragment) out.append("#").append(*fragment);
  return out;
}

std::string tag_link(std::string_view link, std::string_view link_id) { return tag_link(link, link_id, kOwnHosts); }

std::string url_for(std::string_view base, std::string_view link_id) { return tag_link(base, link_id); }

}  // namespace links
