#include "cli/capture/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/capture_shape/summary.h"
#include "platform/error.h"
#include "platform/unique_fd.h"

namespace capture {
namespace {

base::Status write_failure(const std::filesystem::path& target, int code) {
  return base::fail("cannot write " + target.string() + ": " + platform::os_error(code).error().message);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

base::Result<std::string> render_capture_json(const base::Json& document) {
  // The library's indented form meets every rule of the text form (its escapes are the
  // short ones, with lower-case hexadecimal digits; DEL, "/" and non-ASCII stay as they
  // are); the strict error handler makes a string that is not UTF-8 a failure instead of
  // a silent replacement.
  try {
    std::string text = document.dump(2, ' ', false, base::Json::error_handler_t::strict);
    text += '\n';
    return text;
  } catch (const base::Json::exception& ex) {
    std::string what = ex.what();
    // "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"
    if (const auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
    return base::fail(what);
  }
}

base::Status write_outputs(const std::filesystem::path& folder, const capture_shape::CaptureShape& shape) {
  const auto text = render_capture_json(capture_shape::write_capture_json(shape));
  if (!text) return base::fail("cannot render the capture: " + text.error().message);
  if (auto w = write_file_atomic(folder, "capture.json", *text); !w) return w;
  return write_file_atomic(folder, "summary.md", capture_shape::write_summary_md(shape));
}

std::error_code make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path at;
  for (const auto& part : folder) {
    at /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::make_error_code(std::errc::not_a_directory);
    }
    if (::mkdir(at.c_str(), 0700) != 0) {
      // Made meanwhile by someone else: used as it is.
      if (errno == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::error_code(errno, std::generic_category());
    }
    // The umask may have taken bits of the owner's.
    if (::chmod(at.c_str(), 0700) != 0) return std::error_code(errno, std::generic_category());
  }
  return {};
}

base::Status write_file_atomic(const std::filesystem::path& folder, std::string_view name, std::string_view bytes) {
  const std::filesystem::path target = folder / std::string(name);
  const std::string tmp = "." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp";
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return write_failure(target, errno);
  (void)::unlinkat(dir.get(), tmp.c_str(), 0);  // a leftover of an earlier run; errors do not matter
  // Owner-only whatever the umask: the files tell the shape of the user's traffic.
  platform::UniqueFd file(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return write_failure(target, errno);
  int code = 0;
  if (::fchmod(file.get(), 0600) != 0 || !write_all(file.get(), bytes) || ::fsync(file.get()) != 0) code = errno;
  if (::close(file.release()) != 0 && code == 0) code = errno;
  if (code == 0 && ::renameat(dir.get(), tmp.c_str(), dir.get(), std::string(name).c_str()) != 0) code = errno;
  if (code != 0) {
    (void)::unlinkat(dir.get(), tmp.c_str(), 0);
    return write_failure(target, code);
  }
  // The rename is made durable; a folder that cannot be synced still holds the new file.
  (void)::fsync(dir.get());
  return {};
}

}  // namespace capture
