// The output files of a capture run: capture.json (the shape document of
// capture_shape/document.h in its pretty text form) and summary.md (capture_shape/summary.h),
// each written through a temporary file of its own and a rename, so that a reader never
// sees half a file. capture.json comes first; when it cannot be written, summary.md is
// not attempted and both older files stay as they were. They hold header names and body
// shapes of the user's AI traffic: the folders made for them are 0700 and the files 0600,
// whatever the umask.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "cli/capture_shape/document.h"

namespace capture {

// The text of capture.json: two spaces per level, ": " after keys, "[]" and "{}" for
// empty containers, short escapes (\u00xx in lower case for the other control bytes),
// "/", DEL and non-ASCII characters as they are, keys in byte order, one final line feed.
// Fails on a string that is not UTF-8, with the writer's reason.
base::Result<std::string> render_capture_json(const base::Json& document);

// Writes both files into `folder`: "cannot render the capture: {}", or the error of the
// first file write that failed.
base::Status write_outputs(const std::filesystem::path& folder, const capture_shape::CaptureShape& shape);

// Makes `folder` and its missing parents, each new one 0700; folders that exist are used
// as they are.
std::error_code make_private_folders(const std::filesystem::path& folder);

// Replaces `folder`/`name` with `bytes` through ".{name}.{pid}.tmp" (a stale one is
// deleted first; the new one is created exclusively, 0600, never through a link), flushed to
// the disk and renamed over the target; then the folder is synced. Fails with
// "cannot write {target}: {system error}", the target unchanged.
base::Status write_file_atomic(const std::filesystem::path& folder, std::string_view name, std::string_view bytes);

}  // namespace capture
