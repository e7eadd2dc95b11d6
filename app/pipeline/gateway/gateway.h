// Where device traffic goes and how its requests are made.
//
// Event batches and the device sync snapshot go either straight to the control plane's
// functions or through the API gateway in front of them. The gateway is used only for the
// two known deployments (production and staging); for any other functions URL, and for an
// hour after the gateway answered 404, the direct function URL is used. Each sender
// resolves its endpoint once and keeps it; copies of an endpoint share one bypass.
//
// Requests never follow redirects (the HTTP client refuses them), carry the bearer token
// only after it was checked for control characters, and time out after 30 s.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "core/http/http_client.h"

// The functions hosts of the two known deployments; configuration of the build.
#ifndef TARVIK_GATEWAY_PROD_HOST
#define TARVIK_GATEWAY_PROD_HOST "tarvikprod.functions.welvi.cloud"
#endif
#ifndef TARVIK_GATEWAY_STAGING_HOST
#define TARVIK_GATEWAY_STAGING_HOST "tarvikstaging.functions.welvi.cloud"
#endif

namespace gateway {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::gateway";
inline constexpr std::int64_t kBypassMs = 3'600'000;
inline constexpr long kRequestTimeoutMs = 30'000;

enum class GatewayRoute : std::uint8_t { events = 0, device_sync = 1 };

// "ingest-events" or "desktop-sync".
std::string_view direct_function_name(GatewayRoute route);

// The 404 bypass of one endpoint, shared by its copies.
struct Bypass {
  std::mutex mu;
  std::optional<std::int64_t> deadline_ms;  // on the clock's boot-time reading
};

struct GatewayEndpoint {
  std::string direct_url;
  std::optional<std::string> gateway_url;
  std::shared_ptr<Bypass> bypass = std::make_shared<Bypass>();
  // The clock of the bypass deadline; must outlive the endpoint.
  const base::Clock* clock = &base::system_clock();
};

// What resolution reads: the two known functions hosts and the `gateway` object of the
// desktop-enrollment contract (`base.prod`, `base.staging`, `routes.events`,
// `routes.deviceSync`).
struct GatewayConfig {
  std::string prod_host;
  std::string staging_host;
  base::Json gateway;  // null when the contract could not be read
};

// The build's hosts and the carried contract's gateway object.
const GatewayConfig& builtin_config();

GatewayEndpoint resolve_endpoint(std::string_view functions_url, GatewayRoute route);
GatewayEndpoint resolve_endpoint(std::string_view functions_url, GatewayRoute route, const GatewayConfig& config);

// True while a 404 bypass lasts; a deadline that has passed is cleared.
bool bypass_active(const GatewayEndpoint& endpoint);

// A request under construction. A URL that does not parse, or a header value with a
// control character, makes send() fail without sending anything.
class RequestBuilder {
 public:
  RequestBuilder(http::Client& client, std::string method, std::string_view url);

  RequestBuilder& header(std::string name, std::string value);
  // "Authorization: Bearer <token>"; a token holding a control character other than tab
  // makes the request fail.
  RequestBuilder& bearer(std::string_view token);
  RequestBuilder& body(std::string bytes);
  // The compact JSON text with "Content-Type: application/json".
  RequestBuilder& json(const base::Json& value);
  RequestBuilder& timeout_ms(long ms);

  base::Result<http::Response> send() const;
  // Same request to another URL (the fallback of a 404 from the gateway).
  RequestBuilder with_url(std::string_view url) const;

  const http::Request& request() const { return request_; }
  // Why send() would fail without sending, or nothing.
  std::optional<std::string> error() const;

 private:
  http::Client* client_;
  http::Request request_;
  bool url_ok_ = false;
  std::optional<std::string> error_;
};

// A request of `method` for the URL text; request_for_url is the POST form.
RequestBuilder request_for_url_text(http::Client& client, std::string_view method, std::string_view url);
RequestBuilder request_for_url(http::Client& client, std::string_view url);

// POST with the bearer token, "Content-Type: application/json", "Content-Encoding: gzip"
// and the already compressed batch as body.
RequestBuilder build_events_request(http::Client& client, std::string_view url, std::string_view access_token,
                                    std::string gzip_body);
// POST with the bearer token and the record as JSON.
RequestBuilder build_sync_request(http::Client& client, std::string_view url, std::string_view access_token,
                                  const base::Json& body);

// Sends an events batch through the endpoint, with the 404 fallback. The whole answer, or
// the error text of a request that got none.
base::Result<http::Response> send_events(const GatewayEndpoint& endpoint, http::Client& client,
                                         std::string_view access_token, std::string gzip_body);

struct SyncAnswer {
  long status = 0;
  base::Json body;  // null when the body is not JSON
};

// Sends the device sync record through the endpoint, with the 404 fallback.
base::Result<SyncAnswer> send_device_sync(const GatewayEndpoint& endpoint, http::Client& client,
                                          std::string_view access_token, const base::Json& body);
// The same with the record already written as compact JSON (its member order is the
// writer's) and a time-out of the caller's.
base::Result<SyncAnswer> send_device_sync(const GatewayEndpoint& endpoint, http::Client& client,
                                          std::string_view access_token, std::string json_body, long timeout_ms);

}  // namespace gateway
