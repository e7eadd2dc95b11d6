// File steps of an export that leaves the agent's folders: a private working folder, the
// tail of a file read without reading the rest, new owner-only files, and the copy of a
// finished file to a place the user chose, which never writes through a link and never
// replaces anything but a regular file of the user's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::export_files {

// A new folder "<parent>/<prefix>XXXXXX" (mkdtemp: a fresh random name, mode 0700).
platform::Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                            std::string_view prefix);

// The last `max_bytes` bytes of the regular file `path` (all of it when shorter); a link
// in the last step, a folder, a FIFO or a device is refused. Reads only what it answers.
platform::Result<std::string> read_tail(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes `bytes` to the new file `path` (created 0600, never through a link, never over
// an existing name).
platform::Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Copies the regular file `from` to `to` with mode 0600. `to` is created, or, when a
// regular file of the current user is there already, truncated and rewritten; a link, a
// folder or anything but such a file at `to` fails with already exists and is left
// alone.
platform::Status copy_to_owner_only(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` and everything below it; links are removed, never followed. Errors are
// ignored.
void remove_tree(const std::filesystem::path& path);

}  // namespace platform::export_files
