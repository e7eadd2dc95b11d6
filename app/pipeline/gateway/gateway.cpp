#include "app/pipeline/gateway/gateway.h"

#include <limits>

#include "core/logging/logging.h"
#include "core/rdl/docs.h"
#include "base/unicode.h"

namespace gateway {
namespace {

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A URL the HTTP layer can take: a scheme, "://", a non-empty authority, and no white
// space or control character anywhere.
bool url_parses(std::string_view url) {
  for (char ch : url) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 || !is_alpha(url[0])) return false;
  for (char c : url.substr(0, sep))
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty();
}

bool has_control(std::string_view s, bool allow_tab) {
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && !(allow_tab && b == '\t')) || b == 0x7F) return true;
  }
  return false;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::int64_t>::max() : out;
}

// Sends through the endpoint: the gateway unless bypassed or absent; after a 404 from the
// gateway, once more to the direct URL, which then serves the next hour.
base::Result<http::Response> send_with_fallback(const GatewayEndpoint& endpoint, const RequestBuilder& request) {
  const bool use_gateway = endpoint.gateway_url && !bypass_active(endpoint);
  const std::string& url = use_gateway ? *endpoint.gateway_url : endpoint.direct_url;
  auto answer = request.with_url(url).send();
  if (!answer) return answer;
  if (!use_gateway || answer->status != 404) return answer;
  logging::warn(kLogTarget, "gateway route answered 404 - falling back to the direct function URL");
  {
    std::lock_guard lock(endpoint.bypass->mu);
    endpoint.bypass->deadline_ms = sat_add(endpoint.clock->boot_ms(), kBypassMs);
  }
  return request.with_url(endpoint.direct_url).send();
}

}  // namespace

std::string_view direct_function_name(GatewayRoute route) {
  return route == GatewayRoute::events ? "ingest-events" : "desktop-sync";
}

const GatewayConfig& builtin_config() {
  static const GatewayConfig config = [] {
    GatewayConfig c;
    c.prod_host = TARVIK_GATEWAY_PROD_HOST;
    c.staging_host = TARVIK_GATEWAY_STAGING_HOST;
    const base::Json* g = base::find_member(enrollment_contract::doc(), "gateway");
    c.gateway = g ? *g : base::Json(nullptr);
    return c;
  }();
  return config;
}

GatewayEndpoint resolve_endpoint(std::string_view functions_url, GatewayRoute route) {
  return resolve_endpoint(functions_url, route, builtin_config());
}

GatewayEndpoint resolve_endpoint(std::string_view functions_url, GatewayRoute route, const GatewayConfig& config) {
  GatewayEndpoint ep;
  ep.direct_url = std::string(trim_trailing_slashes(functions_url)) + "/" + std::string(direct_function_name(route));

  constexpr std::string_view kHttps = "https://";
  if (!functions_url.starts_with(kHttps)) return ep;
  std::string_view rest = functions_url.substr(kHttps.size());
  const std::string host = base::ascii::lower(rest.substr(0, rest.find('/')));
  const char* environment = nullptr;
  if (!config.prod_host.empty() && host == base::ascii::lower(config.prod_host)) environment = "prod";
  else if (!config.staging_host.empty() && host == base::ascii::lower(config.staging_host)) environment = "staging";
  if (!environment) return ep;
  const base::Json* bases = base::find_member(config.gateway, "base");
  const std::string* base = bases ? base::find_string(*bases, environment) : nullptr;
  if (!base) return ep;
  const base::Json* routes = base::find_member(config.gateway, "routes");
  const std::string* path =
      routes ? base::find_string(*routes, route == GatewayRoute::events ? "events" : "deviceSync") : nullptr;
  if (!path) return ep;
  ep.gateway_url = std::string(trim_trailing_slashes(*base)) + *path;
  return ep;
}

bool bypass_active(const GatewayEndpoint& endpoint) {
  std::lock_guard lock(endpoint.bypass->mu);
  if (!endpoint.bypass->deadline_ms) return false;
  if (endpoint.clock->boot_ms() < *endpoint.bypass->deadline_ms) return true;
  endpoint.bypass->deadline_ms.reset();
  return false;
}

RequestBuilder::RequestBuilder(http::Client& client, std::string method, std::string_view url) : client_(&client) {
  request_.method = std::move(method);
  request_.url = std::string(url);
  request_.timeout_ms = kRequestTimeoutMs;
  url_ok_ = url_parses(url);
}

RequestBuilder& RequestBuilder::header(std::string name, std::string value) {
  if (has_control(name, false) || has_control(value, true)) {
    if (!error_) error_ = "a request header holds a control character";
    return *this;
  }
  request_.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

RequestBuilder& RequestBuilder::bearer(std::string_view token) {
  if (has_control(token, true)) {
    if (!error_) error_ = "the access token holds a control character";
    return *this;
  }
  request_.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return *this;
}

RequestBuilder& RequestBuilder::body(std::string bytes) {
  request_.body = std::move(bytes);
  return *this;
}

RequestBuilder& RequestBuilder::json(const base::Json& value) {
  header("Content-Type", "application/json");
  request_.body = base::dump_compact(value);
  return *this;
}

RequestBuilder& RequestBuilder::timeout_ms(long ms) {
  request_.timeout_ms = ms;
  return *this;
}

std::optional<std::string> RequestBuilder::error() const {
  if (!url_ok_) return std::string("the request URL is not valid");
  return error_;
}

base::Result<http::Response> RequestBuilder::send() const {
  if (auto e = error()) return base::fail(*e);
  return client_->send(request_);
}

RequestBuilder RequestBuilder::with_url(std::string_view url) const {
  RequestBuilder copy = *this;
  copy.request_.url = std::string(url);
  copy.url_ok_ = url_parses(url);
  return copy;
}

RequestBuilder request_for_url_text(http::Client& client, std::string_view method, std::string_view url) {
  return RequestBuilder(client, std::string(method), url);
}

RequestBuilder request_for_url(http::Client& client, std::string_view url) {
  return RequestBuilder(client, "POST", url);
}

RequestBuilder build_events_request(http::Client& client, std::string_view url, std::string_view access_token,
                                    std::string gzip_body) {
  RequestBuilder r = request_for_url(client, url);
  r.bearer(access_token).header("Content-Type", "application/json").header("Content-Encoding", "gzip");
  r.body(std::move(gzip_body));
  return r;
}

RequestBuilder build_sync_request(http::Client& client, std::string_view url, std::string_view access_token,
                                  const base::Json& body) {
  RequestBuilder r = request_for_url(client, url);
  r.bearer(access_token).json(body);
  return r;
}

base::Result<http::Response> send_events(const GatewayEndpoint& endpoint, http::Client& client,
                                         std::string_view access_token, std::string gzip_body) {
  return send_with_fallback(endpoint,
                            build_events_request(client, endpoint.direct_url, access_token, std::move(gzip_body)));
}

namespace {

SyncAnswer to_sync_answer(const http::Response& answer) {
  SyncAnswer out;
  out.status = answer.status;
  auto parsed = base::parse_strict(answer.body);
  out.body = parsed ? std::move(*parsed) : base::Json(nullptr);
  return out;
}

}  // namespace

base::Result<SyncAnswer> send_device_sync(const GatewayEndpoint& endpoint, http::Client& client,
                                          std::string_view access_token, const base::Json& body) {
  auto answer = send_with_fallback(endpoint, build_sync_request(client, endpoint.direct_url, access_token, body));
  if (!answer) return std::unexpected(answer.error());
  return to_sync_answer(*answer);
}

base::Result<SyncAnswer> send_device_sync(const GatewayEndpoint& endpoint, http::Client& client,
                                          std::string_view access_token, std::string json_body, long timeout_ms) {
  RequestBuilder r = request_for_url(client, endpoint.direct_url);
  r.bearer(access_token).header("Content-Type", "application/json").body(std::move(json_body)).timeout_ms(timeout_ms);
  auto answer = send_with_fallback(endpoint, r);
  if (!answer) return std::unexpected(answer.error());
  return to_sync_answer(*answer);
}

}  // namespace gateway
