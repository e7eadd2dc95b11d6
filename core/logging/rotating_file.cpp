#include "core/logging/rotating_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"

namespace logging {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

base::Result<std::shared_ptr<RotatingFileSink>> RotatingFileSink::open(const std::filesystem::path& folder,
                                                                       std::string file_name,
                                                                       std::uint64_t max_bytes, int keep) {
  if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "." || file_name == "..") {
    return base::fail("the log file name must be a plain name");
  }
  if (keep < 0) keep = 0;
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    return base::fail("the log folder " + folder.string() + " cannot be opened (" + errno_text(errno) + ")");
  }
  std::shared_ptr<RotatingFileSink> sink(new RotatingFileSink(dir_fd, std::move(file_name), max_bytes, keep));
  if (auto st = sink->open_active(); !st) return std::unexpected(st.error());
  return sink;
}

RotatingFileSink::RotatingFileSink(int dir_fd, std::string name, std::uint64_t max_bytes, int keep)
    : dir_fd_(dir_fd), name_(std::move(name)), max_bytes_(max_bytes), keep_(keep) {}

RotatingFileSink::~RotatingFileSink() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

base::Status RotatingFileSink::open_active() {
  const int fd = ::openat(dir_fd_, name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("the log file " + name_ + " cannot be opened (" + errno_text(errno) + ")");
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return base::fail("the log file " + name_ + " is not a plain file of this user");
  }
  ::fchmod(fd, 0600);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

void RotatingFileSink::rotate() {
  if (fd_ >= 0) {
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  if (keep_ == 0) {
    ::unlinkat(dir_fd_, name_.c_str(), 0);
  } else {
    const std::string oldest = name_ + "." + std::to_string(keep_);
    ::unlinkat(dir_fd_, oldest.c_str(), 0);
    for (int i = keep_ - 1; i >= 1; --i) {
      const std::string from = name_ + "." + std::to_string(i);
      const std::string to = name_ + "." + std::to_string(i + 1);
      ::renameat(dir_fd_, from.c_str(), dir_fd_, to.c_str());
    }
    const std::string first = name_ + ".1";
    ::renameat(dir_fd_, name_.c_str(), dir_fd_, first.c_str());
  }
  size_ = 0;
  (void)open_active();
}

void RotatingFileSink::write(Level, std::string_view, std::string_view line) {
  const std::uint64_t len = line.size() + 1;
  if (fd_ >= 0 && size_ > 0 && size_ + len > max_bytes_) rotate();
  if (fd_ < 0) {
    // A failed reopen is tried again with each line; lines in between are lost.
    if (auto st = open_active(); !st) return report_lost(st.error().message, line);
  }
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const off_t before = ::lseek(fd_, 0, SEEK_END);
  auto written = platform::write_all(fd_, std::string_view(buf.data(), buf.size()));
  if (written) {
    size_ += len;
    return;
  }
  // A part of the line may have gone in: it is cut off again, so that the next line
  // begins a line of its own.
  if (before >= 0) (void)::ftruncate(fd_, before);
  report_lost(written.error().message, line);
}

void RotatingFileSink::report_lost(std::string_view why, std::string_view line) {
  // With the log gone (a full disk, most often), standard error is the one place left to
  // say so; once, so that a program that keeps logging does not flood it.
  if (lost_reported_) return;
  lost_reported_ = true;
  std::string text = "Morvenet cannot write its log file " + name_ + " (" + std::string(why) +
                     "); lines are lost until it can be written. The first lost line: ";
  text.append(line);
  text.push_back('\n');
  (void)platform::write_all(STDERR_FILENO, text);
}

void RotatingFileSink::flush() {
  if (fd_ >= 0) ::fsync(fd_);
}

}  // namespace logging
