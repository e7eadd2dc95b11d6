// Account keys: salted SHA-256 pseudonyms of account identifiers, stable for one
// installation (one salt) and unrelated across name spaces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace identity {

// The label that opens every key input.
inline constexpr std::string_view kKeyLabel = "tarvik-desktop/v1";

// 64 lower-case hexadecimal characters: SHA-256 of label, 0x00, name space, 0x00, salt,
// 0x00, id. No escaping: a 0x00 inside a part is hashed as it stands.
std::string account_key(std::string_view salt, std::string_view name_space, std::string_view id);

// account_key under the name space "account/" followed by the tool slug.
std::string tool_account_key(std::string_view salt, std::string_view tool_slug, std::string_view id);

// The first of the three texts that is present and not empty once Unicode white space is
// trimmed from both ends, trimmed; nothing when none is.
std::optional<std::string> first_nonblank(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                          const std::optional<std::string>& c);

// `text` without Unicode white space at either end. Ill-formed UTF-8 is left as it is.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace identity
