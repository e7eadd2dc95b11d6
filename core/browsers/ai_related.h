// Whether a browser extension is AI-related: its name holds one of the AI keywords, or a
// host permission names a domain of the AI app catalogue or one below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace browsers {

// The keywords, in order, matched against the ASCII-lower-cased name.
const std::vector<std::string_view>& ai_keywords();

bool is_ai_related(std::string_view name, const std::vector<std::string>& host_permissions);

}  // namespace browsers
