// Small text steps shared by the catalogue's lookups and matchers.
#pragma once

#include <string>
#include <string_view>

namespace catalog::text {

// `s` without Unicode white space (the White_Space property) at either end.
std::string_view trim(std::string_view s);

// Full Unicode lower-casing.
std::string lower(std::string_view s);

// ASCII capitals A-Z lowered to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// Equality with ASCII letters compared without regard to case, all other bytes exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace catalog::text
