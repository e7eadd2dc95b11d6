#include "cli/capture/upstream_uri.h"

#include "cli/proxy/uri_headers.h"

namespace capture {

base::Result<std::string> upstream_https_uri(std::string_view host, std::uint16_t port, std::string_view origin_uri) {
  return proxy::upstream_uri(host, port, origin_uri);
}

}  // namespace capture
