#include "cli/capture_shape/document.h"

namespace capture_shape {
namespace {

constexpr std::string_view kOutcomeNames[] = {
    "accepted", "client_rejected_certificate", "client_no_common_alpn", "upstream_no_common_alpn",
    "upstream_unreachable", "no_tls",
};

base::Json optional_text(const std::optional<std::string>& v) { return v ? base::Json(*v) : base::Json(nullptr); }

}  // namespace

std::string_view outcome_name(ConnectionOutcome outcome) {
  const auto i = static_cast<std::size_t>(outcome);
  return i < std::size(kOutcomeNames) ? kOutcomeNames[i] : kOutcomeNames[0];
}

std::optional<ConnectionOutcome> outcome_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kOutcomeNames); ++i)
    if (kOutcomeNames[i] == name) return static_cast<ConnectionOutcome>(i);
  return std::nullopt;
}

std::string system_words() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "macos";
#elif defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + " x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + " aarch64";
#else
  return os + " unknown";
#endif
}

base::Json write_capture_json(const CaptureShape& shape) {
  base::Json doc = base::Json::object();
  doc["schema"] = std::string(kSchema);
  doc["agent_version"] = optional_text(shape.agent_version);
  doc["system"] = shape.system;
  doc["date"] = shape.date;
  base::Json connections = base::Json::array();
  for (const auto& c : shape.connections) connections.push_back(connection_entry(c));
  doc["connections"] = std::move(connections);
  return doc;
}

base::Json connection_entry(const ConnectionShape& connection) {
  base::Json exchanges = base::Json::array();
  for (const auto& e : connection.exchanges) exchanges.push_back(exchange_record(e));
  base::Json entry = base::Json::object();
  entry["target"] = connection.target;
  entry["client_alpn"] = connection.client_alpn;
  entry["client_selected_alpn"] = optional_text(connection.client_selected_alpn);
  entry["upstream_alpn"] = optional_text(connection.upstream_alpn);
  entry["outcome"] = std::string(outcome_name(connection.outcome));
  entry["exchanges"] = std::move(exchanges);
  return entry;
}

base::Json exchange_record(const ExchangeShape& exchange) {
  return base::Json{{"request", exchange.request},
                    {"request_body", exchange.request_body},
                    {"response", exchange.response},
                    {"response_body", exchange.response_body}};
}

}  // namespace capture_shape
