#include "core/inventory/skill_scan.h"

#include <system_error>

#include "core/assets/text.h"
#include "core/inventory/readers.h"
#include "platform/log_dir.h"

namespace inventory {
namespace {

namespace log_dir = platform::log_dir;

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

struct Pending {
  fs::path folder;
  std::string relative;  // "" or ending in "/"
  log_dir::FolderId id;  // as the parent's listing saw it
};

// The regular files below `root`, walked with a stack of folders (no recursion, so a deep
// tree cannot exhaust the stack). Nothing when the walk gives up.
std::optional<std::vector<assets::SkillFile>> collect(const fs::path& root, const log_dir::FolderId& root_id) {
  std::vector<assets::SkillFile> files;
  std::uint64_t total = 0;
  std::vector<Pending> stack{{root, "", root_id}};
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    // The folder must still be the one that was listed: a folder swapped for a link since
    // then is not entered.
    const auto id = log_dir::folder_id(at.folder);
    if (!id || !(*id == at.id)) return std::nullopt;
    auto entries = log_dir::list(at.folder);
    if (!entries) return std::nullopt;
    for (const log_dir::Entry& entry : *entries) {
      const fs::path path = at.folder / entry.name;
      std::string rel = at.relative + log_dir::path_key(fs::path(entry.name));
      if (entry.kind == log_dir::EntryKind::folder) {
        stack.push_back(Pending{path, rel + "/", log_dir::FolderId{entry.dev, entry.ino}});
        continue;
      }
      if (entry.kind != log_dir::EntryKind::regular) continue;  // links, FIFOs, devices, sockets
      if (files.size() >= assets::kMaxSkillFiles) return std::nullopt;
      if (entry.size > assets::kMaxSkillBytes - total) return std::nullopt;
      auto file = log_dir::LogFile::open(path);
      if (!file || file->dev() != entry.dev || file->ino() != entry.ino) return std::nullopt;
      auto size = file->size();
      if (!size || *size > assets::kMaxSkillBytes - total) return std::nullopt;
      std::string bytes(static_cast<std::size_t>(*size), '\0');
      auto read = file->read_at(0, bytes);
      if (!read) return std::nullopt;
      bytes.resize(*read);
      total += bytes.size();
      files.emplace_back(std::move(rel), std::move(bytes));
    }
  }
  return files;
}

}  // namespace

std::optional<std::string> skill_folder_digest(const fs::path& folder) {
  if (folder.empty() || is_link(folder)) return std::nullopt;
  const auto id = log_dir::folder_id(folder);
  if (!id) return std::nullopt;
  auto files = collect(folder, *id);
  if (!files) return std::nullopt;
  return assets::folder_digest(std::move(*files));
}

std::vector<fs::path> list_subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  if (folder.empty() || is_link(folder)) return out;
  for (const fs::path& entry : list_dir_sorted(folder)) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(entry, ec))) out.push_back(entry);
  }
  return out;
}

std::uint32_t count_markdown_files(const fs::path& folder) {
  if (folder.empty() || is_link(folder)) return 0;
  std::uint32_t n = 0;
  for (const fs::path& entry : list_dir_sorted(folder))
    if (entry.extension() == ".md") ++n;
  return n;
}

std::vector<assets::SkillRow> skill_rows(std::string_view client, std::string_view source, const SkillPlugin& plugin,
                                         const path_salt::PathSalt& salt, const fs::path& skills_folder) {
  std::vector<assets::SkillRow> rows;
  for (const fs::path& folder : list_subfolders(skills_folder)) {
    if (!is_visible_entry(folder)) continue;
    const std::string name = assets::text::cut_chars(last_component_text(folder), assets::kMaxSkillName);
    const std::string path_hash = path_salt::hmac_path(salt, "skill-path", log_dir::path_key(folder));
    rows.push_back(assets::new_skill_row(client, name, source, plugin.name, plugin.marketplace,
                                         plugin.marketplace_source, path_hash, skill_folder_digest(folder)));
  }
  return rows;
}

const base::Json& hooks_root(const base::Json& document) {
  if (const base::Json* hooks = base::find_member(document, "hooks")) return *hooks;
  return document;
}

std::optional<base::Json> read_json_file(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  auto doc = base::parse_strict(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace inventory
