// Attribute scrubbing: values under sensitive header names are blanked, the contents of
// env, headers and cookies objects are blanked or removed, and every text anywhere in an
// attribute map is scrubbed of secrets, long random-looking tokens and file-system paths
// (which become salted hashes). Texts longer than 65,536 bytes are cut first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/rdl/contract.h"
#include "core/rdl/event.h"
#include "core/rdl/redact/types.h"

namespace rdl::redact {

inline constexpr std::size_t kMaxScrubbedBytes = 65536;
inline constexpr std::string_view kTruncatedMark = "\xE2\x80\xA6[TRUNCATED]";

// The state of one scrub: one per attribute map (or per standalone value).
struct ScrubContext {
  explicit ScrubContext(const PathSalt& s, CollectionLevel l) : salt(s), level(l) {}

  std::vector<std::string> dropped_fields;
  std::uint32_t redactions = 0;    // wraps
  std::uint32_t hashed_paths = 0;  // wraps
  const PathSalt& salt;
  std::map<std::string, std::uint64_t, std::less<>> secret_numbers;
  bool entropy_enabled = true;
  CollectionLevel level;
};

struct ScrubReport {
  std::vector<std::string> dropped_fields;
  std::uint32_t redactions = 0;
  std::uint32_t hashed_paths = 0;
};

// Scrubs an event's attribute map in place.
ScrubReport redact_attribute_map(const PathSalt& salt, Attributes& attributes, CollectionLevel level);

// Scrubs one JSON value in place, recursively.
void scrub_value(ScrubContext& ctx, base::Json& value);

// The scrubbed text, or nothing when the text is left unchanged. A text on which a pattern
// fails (a match limit reached) is replaced whole, as a secret.
std::optional<std::string> scrub_string(ScrubContext& ctx, std::string_view text);

// The key-name rules for one entry (`key` as the caller's map holds it); true when the
// entry has been dealt with and must not be scrubbed further.
bool is_sensitive_header(ScrubContext& ctx, std::string_view key, base::Json& value);

// Identifier names: "id", a last segment ending in "_id", "dedupe_key".
bool is_identifier_key(std::string_view key);
// Container names: "env", "headers", "cookies" (last segment, ASCII case ignored).
bool is_container_key(std::string_view key);

// The whole text is a path by the scrubber's rules (home and system roots, drive letters,
// UNC shares, %USERPROFILE%).
bool is_whole_path(std::string_view text);

}  // namespace rdl::redact
