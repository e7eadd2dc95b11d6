// Language of a prompt: by Unicode script, and for Latin-script text by stop words and
// characters typical of each language. Weak evidence gives no language.
#pragma once

#include <optional>
#include <string_view>

namespace classify_model {

// One of "en", "de", "fr", "es", "it", "pt", "nl", "sv", "pl", "tr" (found by words) or
// "ja", "zh", "ko", "ru", "uk", "ar", "fa", "he", "hi", "th", "el" (found by script), or
// none. Looks at the first 4096 bytes only.
std::optional<std::string_view> detect_language(std::string_view text);

}  // namespace classify_model
