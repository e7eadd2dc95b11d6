// The writer of the secret file's plaintext (the reader and the `Content` record are those
// of core/session_docs): {"generation":N,"secrets":{...}} with no white space and the
// names in byte order.
#pragma once

#include <string>

#include "base/result.h"
#include "core/session_docs/stored_docs.h"

namespace secret_file {

// The compact JSON text; fails when a name or value is not valid UTF-8. The text is built
// in one buffer reserved up front; the caller clears it when done with it.
base::Result<std::string> serialize_content(const Content& content);

// Appends `s` as a JSON string (quotes, backslash escapes, \u00XX for other controls).
void append_json_string(std::string& out, std::string_view s);

// Stores `value` under `name`, the replaced value wiped.
void set_secret(Content& content, std::string_view name, std::string_view value);

}  // namespace secret_file
