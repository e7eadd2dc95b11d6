// The control plane's answers to a device sync body: the parsed `SyncAnswer`, the detail
// text of log lines, the level codes and the `last_error` a cycle's outcome leaves.
//
// What the cycle does with each answer (continue or stop, level, checkpoint, state copy)
// is in cycle.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/account/device_sync/sync_state.h"
#include "base/json.h"

namespace device_sync {

namespace answer {
struct Accepted {
  std::optional<std::uint8_t> level;  // the rank of a `level` text
  bool operator==(const Accepted&) const = default;
};
struct Unauthorized {
  bool operator==(const Unauthorized&) const = default;
};
struct LevelRefused {
  std::vector<std::string> sections;
  std::uint8_t level = 0;
  bool consent_required = false;
  // Whether the answer is a JSON object whose `level` is a text: only such an answer may
  // change the collection level (a proxy's HTML page says nothing about it).
  bool level_given = false;
  bool operator==(const LevelRefused&) const = default;
};
struct TooLarge {
  std::optional<std::string> section;
  bool operator==(const TooLarge&) const = default;
};
struct BucketsRejected {
  std::string reason;  // "bucket_too_old", "bucket_in_future" or "bucket_invalid"
  bool operator==(const BucketsRejected&) const = default;
};
struct Rejected {
  std::string text;
  bool operator==(const Rejected&) const = default;
};
struct ServerError {
  bool operator==(const ServerError&) const = default;
};
}  // namespace answer

using SyncAnswer = std::variant<answer::Accepted, answer::Unauthorized, answer::LevelRefused, answer::TooLarge,
                                answer::BucketsRejected, answer::Rejected, answer::ServerError>;

// The status and the answer's JSON (null, or anything else, when the body is not an
// object: an answer without keys).
SyncAnswer parse_response(std::uint16_t status, const base::Json& body);

// "<error>: <details>", one of them, or "no details"; control characters dropped, at most
// the first 200 remaining characters.
std::string error_details(const base::Json& body);

// "apps" 1, "accounts" 2, "usage" 3, "activity" and "content" 4; anything else 0.
std::uint8_t collection_level_rank(std::string_view level);
// The names by level code: 0 "off", 1 "apps", 2 "accounts", 3 "usage", 4 "activity",
// 5 "content"; "off" beyond.
std::string_view level_code_name(std::uint8_t code);

// The `last_error` after a cycle that got past the token gate.
std::optional<std::string> next_last_error(const std::optional<std::string>& previous, const CycleOutcome& outcome);

}  // namespace device_sync
