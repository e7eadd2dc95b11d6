#include "platform/staging.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fd_io.h"

namespace platform::staging {
namespace {

std::string errno_text(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

std::vector<std::string> parts_of(std::string_view rel) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= rel.size()) {
    auto slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    if (slash > start) out.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool plain(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos;
}

// Opens (creating when asked) each folder of `parts` below `root`; the last folder's fd.
base::Result<UniqueFd> open_folders(const fs::path& root, const std::vector<std::string>& parts, std::size_t count) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return base::fail(errno_text("the staging folder cannot be opened", errno));
  for (std::size_t i = 0; i < count; ++i) {
    if (!plain(parts[i])) return base::fail("a staged name must be plain: " + parts[i]);
    if (::mkdirat(dir.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
      return base::fail(errno_text("a staged folder cannot be made", errno));
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return base::fail(errno_text("a staged folder cannot be opened", errno));
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

base::Result<fs::path> make_beside(const fs::path& target) {
  const fs::path clean = target.lexically_normal();
  fs::path name = clean.filename();
  if (name.empty()) name = clean.parent_path().filename();
  fs::path parent = clean.has_filename() ? clean.parent_path() : clean.parent_path().parent_path();
  std::string tmpl = (parent / ("." + name.string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return base::fail(errno_text("the staging folder cannot be made", errno));
  return fs::path(tmpl);
}

base::Status make_folder(const fs::path& root, std::string_view rel) {
  const auto parts = parts_of(rel);
  auto dir = open_folders(root, parts, parts.size());
  if (!dir) return std::unexpected(dir.error());
  return {};
}

base::Result<UniqueFd> create_file(const fs::path& root, std::string_view rel, std::uint32_t mode) {
  const auto parts = parts_of(rel);
  if (parts.empty() || !plain(parts.back())) return base::fail("a staged file needs a plain name");
  auto dir = open_folders(root, parts, parts.size() - 1);
  if (!dir) return std::unexpected(dir.error());
  const mode_t m = static_cast<mode_t>((mode & 0700) | 0600);
  UniqueFd fd(::openat(dir->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m));
  if (!fd) return base::fail(errno_text("a staged file cannot be created", errno));
  if (::fchmod(fd.get(), m) != 0) return base::fail(errno_text("a staged file's mode cannot be set", errno));
  return fd;
}

base::Status write_all(int fd, std::string_view bytes) {
  if (auto st = platform::write_all(fd, bytes); !st) return base::fail("a staged file cannot be written: " + st.error().message);
  return {};
}

base::Status exchange(const fs::path& a, const fs::path& b) {
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return base::fail(errno_text("the folders cannot be exchanged", errno));
  return {};
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace platform::staging
