// Writing an AI tool's configuration file the way the agent changes other programs' files:
// atomically (a temporary file beside it, fsync, rename, the folder synced), keeping the
// file's mode and owner, never through a symbolic link, and with the user's own bytes kept
// aside before the agent's first change.
//
// Before the first change of a file that existed with nothing of the agent's in it, its
// bytes go to "<file>.morvenet-backup" beside it (created exclusively, same mode, never
// overwritten); the agent's own content is never kept. When a later change leaves content
// equal to that backup (the same bytes for TOML, the same JSON value for JSON), the
// backup's bytes are written back, restoring the user's own formatting, and the backup is
// deleted; a change that leaves nothing of the agent's in the file (the user edited it
// since) deletes the backup too: it kept the user's bytes only while the agent's were in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/tool_config/tool_config.h"

namespace config_write {

enum class Format { json, toml };
// The format of a tool's managed file.
Format format_of(tool_config::ManagedTool tool);

inline constexpr std::string_view kBackupSuffix = ".morvenet-backup";

// What a change of a file does with the user's kept bytes: given the file's current bytes
// (none: missing), the backup's (none: no backup) and the new text (none: delete), the
// bytes to keep as the backup now (the first change of a file that existed), the final
// content (none: delete the file) and whether the backup goes (content back to it).
struct BackupPlan {
  std::optional<std::string> keep;
  std::optional<std::string> final_text;
  bool delete_backup = false;
};
BackupPlan plan_backup(const std::optional<std::string>& current, const std::optional<std::string>& backup,
                       const std::optional<std::string>& text, tool_config::ManagedTool tool);

// Replaces the file at `path` with `text`, or deletes it when `text` is none. Fails with
// the system's error text; a failure leaves the file as it was.
base::Status write_managed(const std::filesystem::path& path, const std::optional<std::string>& text,
                           tool_config::ManagedTool tool);

}  // namespace config_write
