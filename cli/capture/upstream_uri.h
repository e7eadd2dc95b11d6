// The absolute URI of a request forwarded to an HTTP/2 host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace capture {

// "https://" with the host (in brackets when it holds ':'), ":port" unless the port is
// 443, and the path and query of `origin_uri` ("/" when it has none). Fails for parts
// that form no valid URI.
base::Result<std::string> upstream_https_uri(std::string_view host, std::uint16_t port, std::string_view origin_uri);

}  // namespace capture
