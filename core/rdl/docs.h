// The small embedded documents and the one-time loaders behind their accessors: the
// personal e-mail domain list, the desktop-enrollment contract and the tool-name pattern.
// Each value is built on first use (concurrent first callers wait for the one build),
// never retried and never changed afterwards.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"

namespace email_domains {

using DomainSet = std::set<std::string, std::less<>>;

// The carried `personal-email-domains` text.
std::string_view document_text();
// Each string of the top-level array `domains`, ASCII-lower-cased; an empty set when the
// text does not parse or `domains` is missing or not an array.
DomainSet init_doc(std::string_view text);
// The carried list, built once.
const DomainSet& personal_domains();
// Exact membership of an already lower-cased domain.
bool is_personal(std::string_view lower_domain);
int load_count();

}  // namespace email_domains

namespace enrollment_contract {

// The carried desktop-enrollment contract text.
std::string_view document_text();
// The document as one JSON value; null when the text does not parse.
base::Json init_doc(std::string_view text);
// The carried document, built once.
const base::Json& doc();
int load_count();

}  // namespace enrollment_contract

namespace assets {

// The tool-name pattern: a letter, then up to 127 letters, digits, "_", "." or "-".
inline constexpr std::string_view kToolNamePattern = "^[A-Za-z][A-Za-z0-9_.-]{0,127}$";

// True when the whole name matches the tool-name pattern (a final line feed does not
// count as the end). The pattern is compiled once; a failure to compile stops the process
// with "tool-name pattern compiles".
bool is_valid_tool_name(std::string_view name);

}  // namespace assets
