// Request and response heads of a recorded exchange: method, path shape, query names and
// header names, every part that may be data replaced by its placeholder ("{id}" for a path
// segment, "{key}" for a query name, "{name}" for a header name); no header value beyond
// the content keys of body.h and no query value is ever written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/capture_shape/document.h"
#include "cli/capture_shape/headers.h"

namespace capture_shape {

inline constexpr std::size_t kQueryNamesListed = 200;

struct TargetShape {
  std::string path;
  std::vector<std::string> query;  // sorted by bytes, each once, at most 200
  std::uint64_t query_omitted = 0;
};

// The path shape and query names of a request target (origin or absolute form).
TargetShape target_shape(std::string_view target);

// "GET", "PUT", … as written, or "OTHER".
std::string method_shape(std::string_view method);

// The sorted, de-duplicated list of shaped header names.
std::vector<std::string> header_names(const HeaderList& headers);

// A new exchange from its request; response and response_body stay null.
ExchangeShape exchange_entry(std::string_view method, std::string_view target, const HeaderList& headers,
                             std::string_view body, bool truncated);

// The exchange with its response head and body shape set (earlier ones dropped).
ExchangeShape response_entry(ExchangeShape exchange, std::uint16_t status, const HeaderList& headers,
                             std::string_view body, bool truncated);

}  // namespace capture_shape
