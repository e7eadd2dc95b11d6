// Atomic replacement of a JSON state file.
//
// The bytes go to "<name>.json.tmp" beside the target (the target's extension replaced by
// "json.tmp"), created with mode 0600, written, flushed to disk with fsync and renamed
// over the target; then the folder is synced so that the rename itself is durable. A
// reader or a crash sees the old or the new file, never a half-written one. Callers
// serialise the JSON themselves and serialise their writes to one file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace atomic_json {

// Replaces `target` with `bytes`. Missing folders above the target are made first,
// owner-only (0700). On a failure the first error met is returned unchanged; the target
// keeps its previous content and the temporary file may stay behind (the next write
// truncates and reuses it). A symbolic link in place of the temporary file is never
// written through.
platform::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

namespace detail {
// The rename step: renames `from` to `to`, both names inside the open folder `dir_fd`.
using RenameStep = std::function<platform::Status(int dir_fd, const std::string& from, const std::string& to)>;

// write_file_atomically with its rename step given (tests inject a failing one).
platform::Status write_file_atomically_with(const std::filesystem::path& target, std::string_view bytes,
                                            const RenameStep& rename);
}  // namespace detail

}  // namespace atomic_json
