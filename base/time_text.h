// UTC date-time texts: the one formatter of the system and the RFC 3339 reader.
// Proleptic Gregorian calendar, UTC, no leap seconds; neither reads the system clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace usage {

// YYYY-MM-DDTHH:MM:SSZ; the year zero-padded to at least four characters, sign included.
std::string format_utc_timestamp(std::int64_t secs);

// Unix seconds of an RFC 3339 text, or nothing when the text is refused.
std::optional<std::int64_t> parse_rfc3339_secs(std::string_view text);

// Day number of a civil date, 1970-01-01 being day 0. Month must be 1 to 12.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// The signed integer written in text[start, end): optional single sign, then ASCII digits.
std::optional<std::int64_t> parse_i64_field(std::string_view text, std::size_t start, std::size_t end);

}  // namespace usage
