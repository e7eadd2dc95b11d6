// The capture shape document: the in-memory record of a capture run (`CaptureShape`, one
// `ConnectionShape` per intercepted CONNECT, one `ExchangeShape` per request) and its JSON
// value, written as capture.json by capture::write_outputs. The heads inside an exchange
// are built in heads.h, the body shapes in body.h; summary.h derives summary.md from the
// same record. Every object of the document is a map sorted by key bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace capture_shape {

inline constexpr std::string_view kSchema = "morvenet-capture-shape/2";

// How an interception ended.
enum class ConnectionOutcome : std::uint8_t {
  accepted = 0,
  client_rejected_certificate = 1,
  client_no_common_alpn = 2,
  upstream_no_common_alpn = 3,
  upstream_unreachable = 4,
  no_tls = 5,
};
std::string_view outcome_name(ConnectionOutcome outcome);
std::optional<ConnectionOutcome> outcome_from_name(std::string_view name);

// One recorded exchange: the request head and body shape, and once a response was seen
// its head and body shape (null until then).
struct ExchangeShape {
  base::Json request = nullptr;
  base::Json request_body = nullptr;
  base::Json response = nullptr;
  base::Json response_body = nullptr;
};

struct ConnectionShape {
  std::string target;                    // "host:port" in lower case, or "{target}"
  std::vector<std::string> client_alpn;  // named protocols the agent offered, each once
  std::vector<ExchangeShape> exchanges;  // in the order they finished
  std::optional<std::string> client_selected_alpn;
  std::optional<std::string> upstream_alpn;
  ConnectionOutcome outcome = ConnectionOutcome::accepted;
};

struct CaptureShape {
  std::string system;  // operating-system and processor words of the build
  std::string date;    // "YYYY-MM-DD"
  std::vector<ConnectionShape> connections;
  std::optional<std::string> agent_version;
};

// "linux x86_64" on this build: the operating-system and processor words.
std::string system_words();

base::Json write_capture_json(const CaptureShape& shape);
base::Json connection_entry(const ConnectionShape& connection);
base::Json exchange_record(const ExchangeShape& exchange);

}  // namespace capture_shape
