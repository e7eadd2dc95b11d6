// The mapping document `rdl-mappings` as the programs carry it, and the small readers of it
// that both the desktop agent and the hook program need: field paths into records, the
// host of a URL and the hook event names of a runtime. Depends on the base layer alone, so
// the hook program can link it without the rest of the event pipeline.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace rdl::mapping {

// The carried document text, unchanged.
std::string_view document_text();

// The parsed document, built once per process on first use (concurrent first callers wait
// for the one parse). A text that does not parse leaves JSON null, which holds no rules.
const base::Json& load_doc();

// Number of times the carried document was parsed in this process (0 or 1).
int load_count();

// The value that `path` names inside `value`, or nullptr. The whole path is tried as one
// key first; then "name[n]" array positions; then the "." positions from the rightmost to
// the leftmost, so the longest existing key prefix wins. Only objects are searched.
const base::Json* lookup_path(const base::Json& value, std::string_view path);

// The lower-cased host of a URL: the text (trimmed) must contain "://"; the authority ends
// at the first "/", "?" or "#"; user information up to the last "@" and the port are
// dropped; an IPv6 literal keeps its brackets. Nothing for an empty host.
std::optional<std::string> url_host(std::string_view text);

// The text with surrounding Unicode white space removed.
std::string_view trim_white(std::string_view text);

// A deep copy of a value.
base::Json clone_value(const base::Json& value);

// The rules array at /hooks/<runtime key>/rules of `doc`, or nullptr.
const base::Json* hook_rules(const base::Json& doc, std::string_view runtime_key);

// The distinct texts of `match` -> `hook_event_name` of the runtime's hook rules, in the
// order of their first occurrence; empty for an unknown runtime.
std::vector<std::string> hook_event_names(const base::Json& doc, std::string_view runtime_key);
std::vector<std::string> hook_event_names(std::string_view runtime_key);

}  // namespace rdl::mapping
