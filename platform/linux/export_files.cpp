#include "platform/export_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace platform::export_files {
namespace {

namespace fs = std::filesystem;

}  // namespace

platform::Result<fs::path> make_private_folder(const fs::path& parent, std::string_view prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (tmpl.find('\0') != std::string::npos) return platform::fail(ErrorKind::invalid_input, "a path with a NUL character");
  if (::mkdtemp(tmpl.data()) == nullptr) return platform::last_os_error();
  return fs::path(tmpl);
}

platform::Result<std::string> read_tail(const fs::path& path, std::uint64_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return platform::last_os_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return platform::last_os_error();
  if (!S_ISREG(st.st_mode)) return platform::fail(ErrorKind::invalid_input, "not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  std::string out;
  out.resize(static_cast<std::size_t>(size - start));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::last_os_error();
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

platform::Status write_new_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return platform::last_os_error();
  if (::fchmod(fd.get(), 0600) != 0) return platform::last_os_error();
  return write_all(fd.get(), bytes);
}

platform::Status copy_to_owner_only(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return platform::last_os_error();
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) {
    if (errno != EEXIST) return platform::last_os_error();
    // Something is there: only a regular file of ours is replaced.
    out = UniqueFd(::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!out || ::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      return platform::fail(ErrorKind::already_exists, to.string() + " exists and is not a file of the user's");
    if (::ftruncate(out.get(), 0) != 0) return platform::last_os_error();
  }
  if (::fchmod(out.get(), 0600) != 0) return platform::last_os_error();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::last_os_error();
    }
    if (n == 0) break;
    if (auto st = write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n))); !st) return st;
  }
  if (::fsync(out.get()) != 0) return platform::last_os_error();
  return {};
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace platform::export_files
