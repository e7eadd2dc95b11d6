// The file-system half of the hook, plugin and skill records: the skill folder walk and its
// digest, the skill rows of a skills folder, the plugin folders' counts and the hooks
// object of a hooks file. The records and their readers over texts are in core/assets
// (hook_rows.h, plugins.h, skill_rows.h).
//
// No walk leaves the tool's folders: a skill, plugin or hooks folder that is a symbolic
// link is not entered, links inside a skill folder are skipped, and only regular files are
// read (opened O_NOFOLLOW|O_NONBLOCK, so a FIFO cannot stall the scan). The digest's limits
// (500 files, 5,242,880 bytes) are checked on the listed sizes before a file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/assets/skill_rows.h"
#include "core/rdl/path_salt.h"

namespace inventory {

namespace fs = std::filesystem;

// The content digest of a skill folder (assets::folder_digest of its files), or nothing
// when the folder is a link or cannot be listed, a file cannot be read, more than 500 files
// are met or their sizes add up to more than 5,242,880 bytes.
std::optional<std::string> skill_folder_digest(const fs::path& folder);

// The plugin facts copied into skill rows of source "plugin".
struct SkillPlugin {
  std::optional<std::string> name;
  std::optional<std::string> marketplace;
  std::optional<std::string> marketplace_source;
};

// One row per subfolder of `skills_folder` (not links, ascending path order) whose name
// does not begin with ".": its name (at most 128 characters), the salted hash of its path
// (name space "skill-path") and its digest.
std::vector<assets::SkillRow> skill_rows(std::string_view client, std::string_view source, const SkillPlugin& plugin,
                                         const path_salt::PathSalt& salt, const fs::path& skills_folder);

// The subfolders of `folder` that are not links, in ascending path order; an unreadable
// folder or one that is itself a link gives none.
std::vector<fs::path> list_subfolders(const fs::path& folder);

// The number of entries of `folder` whose extension is exactly "md"; 0 when it cannot be
// listed or is a link.
std::uint32_t count_markdown_files(const fs::path& folder);

// The member "hooks" of a document when present, else the whole document.
const base::Json& hooks_root(const base::Json& document);

// The JSON value of a small file (read_small_file, then the strict reader), or nothing.
std::optional<base::Json> read_json_file(const fs::path& path);

}  // namespace inventory
