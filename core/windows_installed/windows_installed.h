// The path rules of the installed-applications scan: which registry texts name an
// executable, which install folders may be listed and which file names there count as
// the program's executable, and how command-line executable candidates are spelled and
// de-duplicated. Pure text rules with the Windows path forms (drive letters, "\"), kept
// whole so they are tested on every platform. The scan itself is
// app/observe/installed/installed_apps.h.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace windows_installed {

inline constexpr std::size_t kMaxFolderCandidates = 8;

// Not empty, no "%" or NUL, absolute ("X:\", "X:/" or "\\"), ends in ".exe" (ASCII case
// ignored) with something before it that is not a separator.
bool is_absolute_exe_path(std::string_view path);

// The executable a command-like text names (quoted, or up to an ".exe" followed by the
// end, white space or ","), when it is an absolute executable path.
std::optional<std::string> exe_from_command(std::string_view text);

// The folder of an InstallLocation text (quotes and trailing separators removed); none for
// a relative path, a bare drive root, a text with "%" or NUL, or one naming an ".exe".
std::optional<std::string> install_folder(std::string_view text);

// A bare file name ending in ".exe" that is not an installer's or updater's
// ("squirrel.exe", "update.exe", "unins*").
bool is_app_exe_name(std::string_view name);

// The folder joined with the executable names among `names`, sorted by their lower-cased
// form (ties bytewise), the first 8 absolute executable paths.
std::vector<std::string> folder_exe_candidates(std::string_view folder, const std::vector<std::string>& names);

// The key by which two spellings of one path are the same candidate: full Unicode
// lower case with every "/" turned into "\".
std::string candidate_key(std::string_view path);

// Inserts the candidate's key into `seen`; true when it was not there yet.
bool first_sighting(std::set<std::string>& seen, std::string_view path);
// is_absolute_exe_path and first_sighting.
bool keep_candidate(std::set<std::string>& seen, std::string_view path);

// folder + "\" + name + ".exe" for every folder and every name without "/" or "\".
std::vector<std::string> named_exe_candidates(const std::vector<std::string>& folders,
                                              const std::vector<std::string>& names);
// folder + "\node_modules\@anthropic-ai\claude-code\bin\claude.exe" for every folder when
// the names hold "claude".
std::vector<std::string> npm_claude_candidates(const std::vector<std::string>& folders,
                                               const std::vector<std::string>& names);

}  // namespace windows_installed
