#include "cli/capture_shape/heads.h"

#include <algorithm>

#include "cli/capture_shape/body.h"
#include "cli/capture_shape/schema_word.h"

namespace capture_shape {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Drops the scheme and authority of an absolute-form target.
std::string_view origin_form(std::string_view t) {
  const std::size_t sep = t.find("://");
  if (sep == std::string_view::npos || sep == 0 || !is_ascii_letter(t[0])) return t;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = t[i];
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return t;
  }
  const std::size_t rest = t.find_first_of("/?", sep + 3);
  return rest == std::string_view::npos ? std::string_view("/") : t.substr(rest);
}

}  // namespace

std::string method_shape(std::string_view method) {
  std::string m(trim_white(method));
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* known : {"GET", "PUT", "POST", "HEAD", "PATCH", "TRACE", "DELETE", "OPTIONS", "CONNECT"})
    if (m == known) return m;
  return "OTHER";
}

TargetShape target_shape(std::string_view target) {
  std::string_view t = trim_white(target);
  t = t.substr(0, t.find('#'));
  t = origin_form(t);
  const std::size_t q = t.find('?');
  const std::string_view path = t.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : t.substr(q + 1);

  TargetShape out;
  if (path == "*") {
    out.path = "*";
  } else {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (i < path.size() && path[i] != '/') continue;
      if (i > start) {
        const std::string_view seg = path.substr(start, i - start);
        out.path += '/';
        out.path += is_schema_word(seg, kPathSeparators) ? std::string(seg) : std::string("{id}");
      }
      start = i + 1;
    }
    if (out.path.empty()) out.path = "/";
  }

  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= query.size(); ++i) {
    if (i < query.size() && query[i] != '&') continue;
    const std::string_view piece = query.substr(start, i - start);
    const std::string_view name = piece.substr(0, piece.find('='));
    if (!name.empty()) names.push_back(key_shape(name));
    start = i + 1;
  }
  sort_unique(names);
  if (names.size() > kQueryNamesListed) {
    out.query_omitted = names.size() - kQueryNamesListed;
    names.resize(kQueryNamesListed);
  }
  out.query = std::move(names);
  return out;
}

std::vector<std::string> header_names(const HeaderList& headers) {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (const auto& h : headers) {
    const std::string_view trimmed = trim_white(h.name);
    std::string lower = ascii_lower(trimmed);
    // A name written all in capitals is judged in lower case; capitals inside a mixed
    // name still count.
    const bool has_lower = std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    const bool passes = is_schema_word(has_lower ? trimmed : std::string_view(lower), kHeaderSeparators);
    names.push_back(passes ? std::move(lower) : std::string("{name}"));
  }
  sort_unique(names);
  return names;
}

ExchangeShape exchange_entry(std::string_view method, std::string_view target, const HeaderList& headers,
                             std::string_view body, bool truncated) {
  const std::string m = method_shape(method);
  TargetShape t = target_shape(target);
  base::Json head = base::Json::object();
  head["method"] = m;
  head["path"] = std::move(t.path);
  head["query"] = std::move(t.query);
  if (t.query_omitted > 0) head["query_omitted"] = t.query_omitted;
  head["headers"] = header_names(headers);
  body_header_keys(head, headers);
  ExchangeShape e;
  e.request = std::move(head);
  e.request_body = describe_body(headers, body, truncated);
  return e;
}

ExchangeShape response_entry(ExchangeShape exchange, std::uint16_t status, const HeaderList& headers,
                             std::string_view body, bool truncated) {
  base::Json head = base::Json::object();
  head["status"] = static_cast<unsigned>(status) - 100u < 500u ? static_cast<std::uint64_t>(status) : 0u;
  head["headers"] = header_names(headers);
  body_header_keys(head, headers);
  exchange.response = std::move(head);
  exchange.response_body = describe_body(headers, body, truncated);
  return exchange;
}

}  // namespace capture_shape
