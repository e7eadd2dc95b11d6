// Event identities: UUIDs (name-based version 5, time-ordered version 7) and the
// cross-collector de-duplication keys of revisable aggregates.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace rdl {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const Uuid&, const Uuid&) = default;
  int version() const { return bytes[6] >> 4; }
  // The two top bits of byte 8 (binary 10 for RFC 4122 / RFC 9562 UUIDs).
  int variant_bits() const { return bytes[8] >> 6; }
};

namespace ids {

// Fills its argument with random bytes.
using RandomFill = std::function<void(std::span<std::uint8_t>)>;

// The system's cryptographically secure random source (OpenSSL RAND_bytes; aborts the
// process when the generator cannot deliver, which a working system never does).
void system_random(std::span<std::uint8_t> out);

// Lower-case hexadecimal with hyphens, 8-4-4-4-12.
std::string to_text(const Uuid& id);
// The 36-character form in either letter case; nothing for anything else.
std::optional<Uuid> parse(std::string_view text);

// The RFC 4122 name spaces.
extern const Uuid kDnsNamespace;
extern const Uuid kUrlNamespace;
extern const Uuid kOidNamespace;

// Name space of the system's own name-based identities: version 5 of kRdlNamespaceUrl
// under the URL name space. The control plane derives aggregate ids the same way.
inline constexpr std::string_view kRdlNamespaceUrl = "https://welvi.ai/rdl/events";
const Uuid& rdl_namespace();

// Version 5 (SHA-1) of `name` under `name_space`.
Uuid uuid_v5(const Uuid& name_space, std::string_view name);

// Version 7 (RFC 9562): 48 bits of Unix milliseconds from `clock` (0 before 1970), the
// version, 12 random bits, the variant 10 and 62 random bits.
Uuid uuid_v7(const base::Clock& clock, const RandomFill& random);
// Version 7 from the system clock and the system random source.
Uuid new_uuid_v7();

}  // namespace ids

namespace envelope {

// De-duplication keys: parts escaped ("%" -> "%25", then "|" -> "%7C") and joined by "|"
// with the UTC hour start of `secs` (YYYY-MM-DDTHH:00:00Z, floored towards -inf).
std::string dedupe_key_parts1_hour(std::string_view part, std::int64_t secs);
std::string dedupe_key_parts2_hour(std::string_view part1, std::string_view part2, std::int64_t secs);
std::string dedupe_key_parts4_hour(std::string_view part1, std::string_view part2, std::string_view part3,
                                   std::string_view part4, std::int64_t secs);

// v5(v5(RDL name space, event type), name): the aggregate identity of a dedupe key.
Uuid uuid_v5_chain(std::string_view event_type, std::string_view name);

// v5(v5(OID name space, event type), parts joined by U+001F).
Uuid uuid_v5_joined(std::string_view event_type, const std::vector<std::string>& parts);

}  // namespace envelope
}  // namespace rdl
