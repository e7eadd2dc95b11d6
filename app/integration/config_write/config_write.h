// Writing an AI tool's configuration file the way the agent changes other programs' files:
// atomically (a temporary file beside it, fsync, rename, the folder synced), keeping the
// file's mode and owner, never through a symbolic link, and with the user's own bytes kept
// aside before the agent's first change.
//
// Before the first change of a file that existed, its bytes go to "<file>.morvenet-backup"
// beside it (created exclusively, same mode, never overwritten). When a later change leaves
// content equal to that backup (the same bytes for TOML, the same JSON value for JSON), the
// backup's bytes are written back, restoring the user's own formatting, and the backup is
// deleted; otherwise the backup stays.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace config_write {

enum class Format { json, toml };

inline constexpr std::string_view kBackupSuffix = ".morvenet-backup";

// Replaces the file at `path` with `text`, or deletes it when `text` is none. Fails with
// the system's error text; a failure leaves the file as it was.
base::Status write_managed(const std::filesystem::path& path, const std::optional<std::string>& text, Format format);

}  // namespace config_write
