// Where AI command-line tools are looked for: the ordered candidate folders of the
// installers the tools ship with, the user's PATH after them, and the one folder that is
// never searched, the shims folder of the `morvenet` tool (it holds copies of the agents
// under their own names). The environment the list is built from is a plain record
// (SearchEnvironment), so the rules are pure; search_env.h builds it for this machine.
//
// Windows (the `windows` flag): the roaming npm folder, the profile's .local/bin and
// .grok/bin, cursor-agent, scoop, WinGet, cargo, bun, Volta, pnpm, NVM_SYMLINK, then the
// extra folders and PATH as they are.
// Linux: the profile's .local/bin, .grok/bin and .npm-global/bin, npm's prefix bin, pnpm's
// home, bun, cargo, Volta, NVM_BIN, each nvm-installed Node's bin, /usr/local/bin,
// /usr/bin, then the absolute extra folders and PATH entries. A relative folder (an empty
// PATH entry among them) would be searched in whatever folder the agent runs in, so it is
// never taken.
// Every list is free of byte-exact duplicates and empty entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_detect {

struct SearchEnvironment {
  std::string profile;                 // empty when unknown
  std::optional<std::string> roaming;  // RoamingAppData
  std::optional<std::string> local;    // LocalAppData
  std::vector<std::string> path_entries;
  std::vector<std::string> extra_folders;
  std::optional<std::string> nvm_symlink;  // trimmed; none when unset or blank
  // Linux only; each absolute when set (search_env.h resolves them).
  std::optional<std::string> npm_prefix;  // NPM_CONFIG_PREFIX, else the prefix of ~/.npmrc
  std::optional<std::string> pnpm_home;   // PNPM_HOME
  std::optional<std::string> nvm_bin;     // NVM_BIN
  std::vector<std::string> nvm_node_bins;  // ~/.nvm/versions/node/<version>/bin, sorted
  std::vector<std::string> system_folders = {"/usr/local/bin", "/usr/bin"};
  bool operator==(const SearchEnvironment&) const = default;
};

// The ordered candidate folders.
std::vector<std::string> candidate_folders(bool windows, const SearchEnvironment& env);
// The Linux list.
inline std::vector<std::string> candidate_folders(const SearchEnvironment& env) { return candidate_folders(false, env); }

// The NVM_SYMLINK folder when the value is absolute (a drive path of four or more
// characters, or one beginning with "\\"), its trailing separators cut; else none.
std::optional<std::string> nvm_symlink_folder(std::string_view value);

// True for a text that begins with "/".
bool is_absolute_posix(std::string_view path);

}  // namespace cli_detect

namespace cli_scan {

// Every "\" turned into "/", trailing "/" cut, with `lowercase` lower-cased (full mapping).
std::string normalize_path_slashes(bool lowercase, std::string_view path);

// The folders that do not denote `excluded`: equal texts after normalize_path_slashes, or
// else both canonical paths existing and equal, drop a folder; canonicalisation errors keep
// it. No excluded folder keeps all.
std::vector<std::string> drop_excluded_folder(std::vector<std::string> folders, const std::optional<std::string>& excluded,
                                              bool lowercase);

// The shims folder: LocalAppData (trailing separators cut) joined with "Morvenet\bin"
// (Windows) or "Morvenet/bin"; none when LocalAppData is unknown.
std::optional<std::string> shims_folder(bool windows, const cli_detect::SearchEnvironment& env);

// candidate_folders without the shims folder. On Windows names compare lower-cased; on
// Linux, where case counts, exactly (a link or another spelling of the same folder is still
// caught by its canonical path).
std::vector<std::string> find_cli_candidates(bool windows, const cli_detect::SearchEnvironment& env);
inline std::vector<std::string> find_cli_candidates(const cli_detect::SearchEnvironment& env) {
  return find_cli_candidates(false, env);
}

}  // namespace cli_scan
