// Rewriting a request for the real server: its target in origin form (HTTP/1.1) or as an
// absolute "https" URI (HTTP/2), and the removal of hop-by-hop headers, which apply to one
// connection only and must not cross the proxy in either direction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "base/result.h"

namespace proxy {

// The parts of a request target. An authority-form target ("host:443") has an authority
// and no scheme; an origin-form one ("/v1?x") neither.
struct TargetParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
  std::string_view query;  // with its leading '?', or empty
  bool has_scheme = false;
  bool has_authority = false;
};
TargetParts split_target(std::string_view target);

// The path of a target without its query: "/" for an empty path, the empty text for an
// authority-form target.
std::string request_path(std::string_view target);

// The origin form: path and query of a URI with a scheme ("/" for an empty path), "/" for
// an authority-form target, any other target copied.
std::string clone_uri(std::string_view target);

// "https://<authority><path and query>" for the real server; the host in brackets when it
// holds ':', the port left out when it is 443. Fails for parts that form no valid URI.
base::Result<std::string> upstream_uri(std::string_view host, std::uint16_t port, std::string_view target);

// Removes the headers named in `Connection` values (visible text only, valid names only)
// and then connection, keep-alive, proxy-connection, proxy-authenticate,
// proxy-authorization, te, trailer and upgrade. host and transfer-encoding stay.
void strip_hop_by_hop_headers(boost::beast::http::fields& headers);

// True when an answer with `status` to a request (HEAD or not) carries a body: not to
// HEAD, and not 1xx, 204 or 304, whatever framing its head names.
bool answer_has_body(unsigned status, bool head_request);

// True when `name` is a valid header field name (RFC 9110 token).
bool is_header_name(std::string_view name);

}  // namespace proxy
