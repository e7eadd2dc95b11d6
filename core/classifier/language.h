// Language of a prompt: by Unicode script, and for Latin-script text by stop words and
// characters typical of each language. Weak evidence gives no language.
#pragma once

#include <optional>
#include <string_view>

#include "core/classifier/text.h"

namespace classify_model {

// One of "en", "de", "fr", "es", "it", "pt", "nl", "sv", "pl", "tr" (found by words) or
// "ja", "zh", "ko", "ru", "uk", "ar", "fa", "he", "hi", "th", "el" (found by script), or
// none. Looks at the first 4096 bytes only.
std::optional<std::string_view> detect_language(std::string_view text);

// The same with the text's lowered window already made (`lowered` is LoweredText(text)).
std::optional<std::string_view> detect_language(std::string_view text, const LoweredText& lowered);

}  // namespace classify_model
