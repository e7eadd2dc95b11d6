// Checks of the display values that the control plane's answers carry (organisation id and
// name, the user's e-mail address, locale and role). A value that fails its check counts
// as absent; callers decide what an absent value does to a known one. Pure functions.
//
// Trimming removes characters with the Unicode White_Space property from both ends;
// lengths count Unicode scalar values. An absent input gives none in every check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace device_state {

// The organisation id: the trimmed text split at "-" into exactly five parts of 8, 4, 4, 4
// and 12 hexadecimal digits (either case), returned with its ASCII letters lower-cased.
std::optional<std::string> validate_uuid(const std::optional<std::string>& text);

// A trimmed, non-empty text of at most 200 characters without control characters
// (below U+0020 and U+007F to U+009F).
std::optional<std::string> validate_display_text(const std::optional<std::string>& text);

// A display text that holds "@" not at its start, whose part after the first "@" holds a
// "." and no further "@", and that has no white space anywhere. Returned trimmed, letter
// case kept.
std::optional<std::string> validate_email(const std::optional<std::string>& text);

// "en" or "de" (after trimming, compared byte for byte), else none.
std::optional<std::string> validate_locale(const std::optional<std::string>& text);

}  // namespace device_state

namespace identity {

enum class UserRole : std::uint8_t { admin = 0, member = 1, unknown = 2 };

// "admin", "member" or "unknown".
std::string_view role_name(UserRole role);

// The role an answer's `user_role` gives: no value keeps `current`; a value that is not a
// JSON string gives unknown; the strings "admin" and "member" (exactly) give admin and
// member, every other string unknown.
UserRole parse_role(UserRole current, const base::Json* value);

}  // namespace identity
