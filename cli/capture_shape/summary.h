// The capture summary, summary.md: one Markdown table of what an adapter's writer needs
// (hosts, protocols, whether the agent trusts the launcher's certificate, paths, content
// types, where the request id, the model and the token counters are), a cause line when a
// connection could not be read, the protobuf messages per path (protobuf_paths.h) and the
// fixed paragraph on what capture.json may hold. Everything is read back from the record
// of document.h and its head and body values.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cli/capture_shape/document.h"

namespace capture_shape {

inline constexpr std::size_t kKeyPathWalkDepth = 66;

// The complete text of summary.md.
std::string write_summary_md(const CaptureShape& shape);

// The cause sentence of the connection that could not be read, chosen by rank; none when
// every connection was accepted.
std::optional<std::string> explain_outcome(const CaptureShape& shape);

// "`target`: offered …; agent …; upstream … (outcome)".
std::string alpn_line(const ConnectionShape& connection);

// "cookie", "x-api-key", "authorization" or "x-goog-api-key".
bool is_sign_in_header(std::string_view name);

// The display name of a recorded protocol name ("HTTP/2 (h2)", …, "another protocol").
std::string protocol_display_name(std::string_view name);

using KeyTest = std::function<bool(std::string_view key, const base::Json& node)>;
enum class BodyChoice { request_body, response_body };

// Adds every key path below `node` whose key and node pass `test`.
void walk_json_shape(const base::Json& node, const std::string& prefix, std::size_t depth, const KeyTest& test,
                     std::set<std::string>& out);

// The set of "<label>: <key path>" texts over the chosen body of every exchange.
std::set<std::string> body_key_paths(const std::vector<const ExchangeShape*>& exchanges, std::string_view label,
                                     BodyChoice choice, const KeyTest& test);

// The key tests of the Model and Token counters rows.
bool is_model_key(std::string_view key, const base::Json& node);
bool is_counter_key_with_value(std::string_view key, const base::Json& node);

}  // namespace capture_shape
