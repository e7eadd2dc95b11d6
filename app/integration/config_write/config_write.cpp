#include "app/integration/config_write/config_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "platform/fd_io.h"
#include "platform/read_file.h"

namespace config_write {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxBytes = 8u << 20;

std::string sys_error(std::string_view what, const fs::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

void sync_folder(const fs::path& dir) {
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

// A new file beside `path` with these bytes, mode and owner, synced; then renamed over it.
base::Status replace_atomically(const fs::path& path, std::string_view bytes, mode_t mode,
                                const std::optional<std::pair<uid_t, gid_t>>& owner) {
  const fs::path dir = path.parent_path();
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::fail(sys_error("cannot create a file beside", path, errno));
  const fs::path tmp = tmpl;
  auto fail = [&](std::string message) -> base::Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::fail(std::move(message));
  };
  if (::fchmod(fd, mode) != 0) return fail(sys_error("cannot set the mode of", tmp, errno));
  if (owner && ::geteuid() == 0 && ::fchown(fd, owner->first, owner->second) != 0)
    return fail(sys_error("cannot set the owner of", tmp, errno));
  if (auto st = platform::write_all(fd, bytes); !st) return fail("cannot write " + tmp.string() + ": " + st.error().message);
  if (::fsync(fd) != 0) return fail(sys_error("cannot sync", tmp, errno));
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::fail(sys_error("cannot replace", path, err));
  }
  sync_folder(dir);
  return {};
}

bool same_content(const std::optional<std::string>& a, const std::string& b, Format format) {
  const std::string left = a.value_or("");
  if (format == Format::toml) return left == b;
  auto blank_object = [](const std::string& s) -> std::optional<base::Json> {
    if (s.find_first_not_of(" \t\r\n") == std::string::npos) return base::Json::object();
    auto parsed = base::parse_strict(s);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  };
  const auto x = blank_object(left);
  const auto y = blank_object(b);
  if (!x || !y) return left == b;
  return base::json_equal(*x, *y);
}

}  // namespace

Format format_of(tool_config::ManagedTool tool) {
  return tool == tool_config::ManagedTool::Codex ? Format::toml : Format::json;
}

BackupPlan plan_backup(const std::optional<std::string>& current, const std::optional<std::string>& backup,
                       const std::optional<std::string>& text, tool_config::ManagedTool tool) {
  BackupPlan plan;
  plan.final_text = text;
  if (backup && same_content(text, *backup, format_of(tool))) {
    plan.final_text = *backup;  // the user's own bytes again
    plan.delete_backup = true;
    return plan;
  }
  if (!text || !tool_config::holds_agents_content(tool, *text)) {
    // Nothing of the agent's is left: the file is the user's again, as they left it.
    plan.delete_backup = backup.has_value();
    return plan;
  }
  if (current && !backup && !tool_config::holds_agents_content(tool, *current)) plan.keep = *current;
  return plan;
}

base::Status write_managed(const fs::path& path, const std::optional<std::string>& text, tool_config::ManagedTool tool) {
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return base::fail(sys_error("cannot look at", path, errno));
  if (exists && S_ISLNK(st.st_mode)) return base::fail(path.string() + " is a symbolic link; left as it is");
  if (exists && !S_ISREG(st.st_mode)) return base::fail(path.string() + " is not a regular file; left as it is");
  const mode_t mode = exists ? (st.st_mode & 07777) : 0644;
  const std::optional<std::pair<uid_t, gid_t>> owner =
      exists ? std::optional<std::pair<uid_t, gid_t>>({st.st_uid, st.st_gid}) : std::nullopt;

  const fs::path backup_path = path.string() + std::string(kBackupSuffix);
  struct stat bst {};
  std::optional<std::string> backup;
  if (::lstat(backup_path.c_str(), &bst) == 0 && S_ISREG(bst.st_mode))
    backup = platform::read_file_bounded(backup_path, kMaxBytes, platform::Follow::no_links, platform::Require::regular_file);
  std::optional<std::string> current;
  if (exists) {
    current = platform::read_file_bounded(path, kMaxBytes, platform::Follow::no_links, platform::Require::regular_file);
    if (!current) return base::fail("cannot read " + path.string());
  }
  const BackupPlan plan = plan_backup(current, backup, text, tool);

  if (plan.keep) {
    // The user's bytes, kept before the agent's first change; never overwritten.
    const int fd = ::open(backup_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) return base::fail(sys_error("cannot keep the old content of", path, errno));
    } else {
      ::fchmod(fd, mode);
      if (::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      }
      auto wrote = platform::write_all(fd, *plan.keep);
      const bool synced = wrote && ::fsync(fd) == 0;
      ::close(fd);
      if (!synced) {
        ::unlink(backup_path.c_str());
        return base::fail("cannot keep the old content of " + path.string());
      }
    }
  }
  if (!plan.final_text) {
    if (exists && ::unlink(path.c_str()) != 0) return base::fail(sys_error("cannot delete", path, errno));
  } else if (auto w = replace_atomically(path, *plan.final_text, exists ? mode : (backup ? (bst.st_mode & 07777) : mode), owner);
             !w) {
    return w;
  }
  if (plan.delete_backup) ::unlink(backup_path.c_str());
  sync_folder(path.parent_path());
  return {};
}

}  // namespace config_write
