// Skill records: one `SkillRow` per skill folder of Claude Code (user, project, plugin) and
// Codex. A skill is reported by its folder name, a salted hash of its folder path and a
// digest of its files' paths and contents, never their text. The folder walk that
// collects the files is core/inventory/skill_scan.h; the digest over what it collected is
// here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace assets {

inline constexpr std::size_t kMaxSkillFiles = 500;
inline constexpr std::size_t kMaxSkillBytes = 5'242'880;
inline constexpr std::size_t kMaxSkillName = 128;

struct SkillRow {
  std::string client;
  std::string name;
  std::string source;
  std::optional<std::string> plugin_name;
  std::optional<std::string> plugin_marketplace;
  std::optional<std::string> plugin_marketplace_source;
  std::optional<std::string> path_hash;
  std::optional<std::string> content_hash;
  bool operator==(const SkillRow&) const = default;
};

// The plugin name is copied when given; marketplace and its source only for the source
// "plugin" with a plugin name.
SkillRow new_skill_row(std::string_view client, std::string_view name, std::string_view source,
                       const std::optional<std::string>& plugin_name, const std::optional<std::string>& plugin_marketplace,
                       const std::optional<std::string>& plugin_marketplace_source,
                       const std::optional<std::string>& path_hash, const std::optional<std::string>& content_hash);

// One file of a skill folder: its path relative to the folder ("/" separators) and bytes.
using SkillFile = std::pair<std::string, std::string>;

// SHA-256, in lower-case hex, over the files sorted by path: for each, the path's length
// (32-bit big-endian), the path and the SHA-256 of the content. Nothing for more than 500
// files or more than 5,242,880 content bytes.
std::optional<std::string> folder_digest(std::vector<SkillFile> files);

std::string write_skill_row(const SkillRow& row);

}  // namespace assets
