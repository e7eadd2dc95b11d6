#include "cli/proxy/uri_headers.h"

#include <algorithm>
#include <vector>

namespace proxy {
namespace {

bool is_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes allowed in the path and query of a URI (unreserved, sub-delims, ':', '@', '/',
// '?', '%').
bool is_uri_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_authority_host_char(unsigned char c) {
  return is_uri_char(c) && c != '/' && c != '?' && c != '@';
}

}  // namespace

TargetParts split_target(std::string_view target) {
  TargetParts parts;
  std::string_view rest = target;
  const std::size_t colon = rest.find(':');
  const std::size_t slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) &&
      rest.substr(colon + 1).starts_with("//") && is_scheme(rest.substr(0, colon))) {
    parts.scheme = rest.substr(0, colon);
    parts.has_scheme = true;
    rest.remove_prefix(colon + 3);
    const std::size_t end = rest.find_first_of("/?");
    parts.authority = rest.substr(0, end);
    parts.has_authority = true;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  } else if (!rest.empty() && rest[0] != '/' && rest != "*") {
    // Authority form: "host:port".
    parts.authority = rest;
    parts.has_authority = true;
    return parts;
  }
  const std::size_t q = rest.find('?');
  parts.path = rest.substr(0, q);
  if (q != std::string_view::npos) parts.query = rest.substr(q);
  return parts;
}

std::string request_path(std::string_view target) {
  const TargetParts parts = split_target(target);
  if (parts.has_authority && !parts.has_scheme) return {};
  return parts.path.empty() ? std::string("/") : std::string(parts.path);
}

std::string clone_uri(std::string_view target) {
  const TargetParts parts = split_target(target);
  if (parts.has_scheme) {
    std::string out = parts.path.empty() ? std::string("/") : std::string(parts.path);
    out += parts.query;
    return out;
  }
  if (parts.has_authority) return "/";
  return std::string(target);
}

base::Result<std::string> upstream_uri(std::string_view host, std::uint16_t port, std::string_view target) {
  if (host.empty()) return base::fail("the upstream uri has no host");
  const bool ipv6 = host.find(':') != std::string_view::npos;
  for (unsigned char c : host)
    if (!(is_authority_host_char(c) || (ipv6 && c == ':'))) return base::fail("the upstream uri host is invalid");
  std::string uri = "https://";
  if (ipv6) {
    uri += '[';
    uri += host;
    uri += ']';
  } else {
    uri += host;
  }
  if (port != 443) uri += ":" + std::to_string(port);
  const TargetParts parts = split_target(target);
  std::string path_query = "/";
  if (parts.has_scheme || !parts.has_authority) {
    path_query = parts.path.empty() ? std::string("/") : std::string(parts.path);
    path_query += parts.query;
  }
  if (path_query[0] != '/') return base::fail("the upstream uri path is invalid");
  for (unsigned char c : path_query)
    if (!is_uri_char(c)) return base::fail("the upstream uri path is invalid");
  return uri + path_query;
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

void strip_hop_by_hop_headers(boost::beast::http::fields& headers) {
  std::vector<std::string> named;
  auto [first, last] = headers.equal_range(boost::beast::http::field::connection);
  for (auto it = first; it != last; ++it) {
    const std::string_view value(it->value().data(), it->value().size());
    const bool visible = std::all_of(value.begin(), value.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 0x20 && c <= 0x7e);
    });
    if (!visible) continue;
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      std::string_view piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
      if (is_header_name(piece)) named.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // The framing headers stay even when named: without them the message could not be
  // delimited on the next hop.
  for (const auto& name : named)
    if (!boost::beast::iequals(name, "transfer-encoding") && !boost::beast::iequals(name, "content-length"))
      headers.erase(name);
  for (std::string_view name : {"connection", "keep-alive", "proxy-connection", "proxy-authenticate",
                                "proxy-authorization", "te", "trailer", "upgrade"})
    headers.erase(name);
}

bool answer_has_body(unsigned status, bool head_request) {
  return !head_request && !(status / 100 == 1 || status == 204 || status == 304);
}

}  // namespace proxy
