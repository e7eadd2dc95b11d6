// HTTP client of the agent on libcurl: TLS peers always verified, proxies from the
// environment, redirects never followed (a request that carries a credential must not be
// replayed elsewhere), bounded answers, and a deadline on every request.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long timeout_ms = 30000;
  long connect_timeout_ms = 10000;
  std::size_t max_response_bytes = 16u << 20;
  // Redirects followed (never for a request that carries a credential); only to https.
  long max_redirects = 0;
  // Abort when fewer than low_speed_bytes per second arrive for low_speed_seconds (0: off).
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
  // A bundle of trusted certificate authorities in place of the system's (tests).
  std::string ca_file;
  // When set, the body goes here piece by piece instead of into Response::body (the
  // bound still applies); returning false aborts the request.
  std::function<bool(std::string_view piece)> on_body;
};

struct Response {
  long status = 0;
  // Header names in lower case, in the order received (the last block only, after 1xx).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Value of the first header with this lower-case name, or "".
  std::string header(std::string_view lower_name) const;
  bool has_header(std::string_view lower_name) const;
};

// Failure kinds of a request that got no HTTP answer.
enum class FailureKind { connect, timeout, tls, too_large, other };

class Client {
 public:
  virtual ~Client() = default;
  // Sends the request. An HTTP answer of any status is a value; only a failure to get an
  // answer is an error (its text never carries the URL's query or any header value).
  virtual base::Result<Response> send(const Request& request) = 0;
};

// The process's libcurl client (thread-safe: one easy handle per call).
Client& default_client();

// Status line reason phrase for common codes ("Unauthorized" for 401), "" when unknown.
std::string_view reason_phrase(long status);

// True when `url` names a loopback host (127.0.0.0/8, ::1 or "localhost") over http(s).
bool is_loopback_url(std::string_view url);

}  // namespace http
