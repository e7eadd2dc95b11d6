// The export of the agent's logs for support: the six newest ".log" files of the log
// folder, each cut to its last 5 MiB and scrubbed line by line (home folders, e-mail
// addresses, secrets), with a short "about.txt", packed by bsdtar into a zip archive in
// the user's Downloads folder, which is then shown in the file manager.
//
// The files are staged in a folder "Morvenet-logs-<stamp>-<pid>" inside a fresh private
// folder (mkdtemp, 0700) below the agent's runtime folder; only that private folder is
// removed afterwards. The archive is written owner-only (it holds device ids and
// organisation names), and a link or anything but a regular file of the user's at the
// archive's name is left alone.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace export_logs {

inline constexpr std::size_t kMaxFiles = 6;
inline constexpr std::uint64_t kMaxBytesPerFile = 5'242'880;

struct ExportDeps {
  // The Downloads folder (created when missing); none: "no_home".
  std::function<std::optional<std::filesystem::path>()> downloads;
  // The folder that holds the private working folder (the agent's runtime folder).
  std::function<std::optional<std::filesystem::path>()> work_root;
  const base::Clock* clock = &base::system_clock();
  std::uint32_t pid = 0;
  std::string version = "0.1.129";
  // The log level in force ("info" by default).
  std::function<std::string()> log_level;
  // Where bsdtar is looked for, in order.
  std::vector<std::filesystem::path> tool_dirs = {"/usr/bin", "/bin"};
  // Shows the archive; its outcome is not looked at.
  std::function<void(const std::filesystem::path& archive, const std::filesystem::path& downloads)> reveal;
};

// The program's: the Downloads known folder, the runtime folder, the process id, the
// logging facade's level, and the file manager through D-Bus (else xdg-open of the folder
// when a display is there).
ExportDeps default_deps();

// The archive's file name ("Morvenet-logs-YYYYMMDD-HHMMSS.zip"), or "no_home", "failed" or
// a file-system error's text.
std::expected<std::string, std::string> run(const std::filesystem::path& log_dir, const ExportDeps& deps);

// "YYYYMMDD-HHMMSS" of the Unix seconds in UTC (0 before 1970).
std::string stamp(std::int64_t unix_secs);
// The three lines of "about.txt".
std::string about_text(const std::string& version, const std::string& level);

// The regular files of the folder whose extension is exactly "log", newest first by
// modification time (ties keep listing order), at most six; none when it cannot be listed.
std::vector<std::filesystem::path> list_log_files(const std::filesystem::path& log_dir);

// Creates `staging` (0700) and writes the scrubbed copies and "about.txt" into it (files
// 0600); the number of log files written, or the first write error's text. A log that
// cannot be read is left out.
std::expected<std::size_t, std::string> copy_scrubbed_logs(const std::vector<std::filesystem::path>& files,
                                                           const std::filesystem::path& staging,
                                                           const std::string& about);

// Runs `<tar> -a -c -f <archive> -C <parent of staging> <name of staging>` (empty
// environment, 30 s, 65,536 bytes); true when the archive exists as a file afterwards.
bool zip_with_tar(const std::filesystem::path& tar, const std::filesystem::path& staging,
                  const std::filesystem::path& archive);

// The first of `dirs` holding an executable `name`.
std::optional<std::filesystem::path> find_tool(const std::vector<std::filesystem::path>& dirs, const std::string& name);

// "file://" and the path with every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace export_logs
