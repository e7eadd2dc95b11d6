#include "platform/process_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/utf8.h"
#include "platform/unique_fd.h"

namespace platform::processes {
namespace {

// Reads at most `cap` bytes of a small file below `dir`; false when it cannot be opened or
// read (the process vanished, or is not ours to read).
bool read_small(int dir, const char* name, std::string& out, std::size_t cap = 4096) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return false;
  out.resize(cap);
  std::size_t got = 0;
  while (got < cap) {
    const ssize_t n = ::read(fd.get(), out.data() + got, cap - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

template <class T>
bool parse_number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// The command name (field 2, in parentheses; it may hold parentheses itself, so it ends at
// the last one) and the fields after it: state is field 3, ppid 4, starttime 22.
bool parse_stat(std::string_view stat, std::string& comm, std::uint32_t& ppid, std::uint64_t& start_ticks) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  comm.assign(stat.substr(open + 1, close - open - 1));
  std::string_view rest = stat.substr(close + 1);
  int field = 2;
  std::size_t pos = 0;
  bool have_ppid = false, have_start = false;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    std::size_t end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    if (end == pos) break;
    ++field;
    const std::string_view value = trim_line(rest.substr(pos, end - pos));
    if (field == 4) have_ppid = parse_number(value, ppid);
    if (field == 22) {
      have_start = parse_number(value, start_ticks);
      break;
    }
    pos = end;
  }
  return have_ppid && have_start;
}

bool parse_real_uid(std::string_view status, std::uint32_t& uid) {
  std::size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) return false;
  std::string_view line = status.substr(at + 5);
  line = line.substr(0, line.find('\n'));
  std::size_t b = line.find_first_not_of(" \t");
  if (b == std::string_view::npos) return false;
  line = line.substr(b);
  return parse_number(line.substr(0, line.find_first_of(" \t")), uid);
}

std::uint32_t read_session(int dir) {
  std::string text;
  std::uint32_t id = kUnknownSession;
  if (!read_small(dir, "sessionid", text, 32) || !parse_number(trim_line(text), id)) return kUnknownSession;
  return id;
}

std::uint64_t boot_time(const std::filesystem::path& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string text;
  if (!fd || !read_small(fd.get(), "stat", text, 65536)) return 0;
  const std::size_t at = text.find("\nbtime ");
  if (at == std::string::npos) return 0;
  std::string_view v = std::string_view(text).substr(at + 7);
  v = v.substr(0, v.find('\n'));
  std::uint64_t secs = 0;
  return parse_number(v, secs) ? secs : 0;
}

}  // namespace

std::string widen_comm(std::string_view comm, std::string_view argv0) {
  if (comm.size() != kCommBytes) return std::string(comm);
  const std::size_t slash = argv0.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (base.size() > comm.size() && base.substr(0, comm.size()) == comm) return std::string(base);
  return std::string(comm);
}

std::string image_file_name(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  const std::size_t slash = target.rfind('/');
  return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

ProcProcessSource::ProcProcessSource(std::filesystem::path root, std::uint32_t own_pid, std::uint32_t own_uid)
    : root_(std::move(root)), own_pid_(own_pid), own_uid_(own_uid) {}

std::uint32_t ProcProcessSource::own_session_id() {
  const std::string name = std::to_string(own_pid_);
  UniqueFd dir(::open((root_ / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir ? read_session(dir.get()) : kUnknownSession;
}

std::optional<ProcessEntry> ProcProcessSource::read_entry(int root_fd, const char* name, std::uint32_t pid,
                                                          std::uint64_t btime) {
  UniqueFd dir(::openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  static const long hz = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  std::string stat, status, comm, cmdline;
  char link[4096];
  ProcessEntry p;
  p.pid = pid;
  // The entries without which a process is no process: gone mid-read, skipped.
  if (!read_small(dir.get(), "stat", stat) || !parse_stat(stat, comm, p.parent_pid, p.start_ticks))
    return std::nullopt;
  if (!read_small(dir.get(), "status", status) || !parse_real_uid(status, p.uid)) return std::nullopt;
  if (btime != 0) p.start_time = btime + p.start_ticks / static_cast<std::uint64_t>(hz);
  p.session_id = p.uid == own_uid_ ? read_session(dir.get()) : kOtherUserSession;
  std::string argv0;
  if (comm.size() == kCommBytes && read_small(dir.get(), "cmdline", cmdline, 4096))
    argv0 = cmdline.substr(0, cmdline.find('\0'));
  p.started_as = base::utf8::lossy(widen_comm(comm, argv0));
  const ssize_t n = ::readlinkat(dir.get(), "exe", link, sizeof link);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof link)
    p.image_name = base::utf8::lossy(image_file_name(std::string_view(link, static_cast<std::size_t>(n))));
  return p;
}

std::optional<ProcessEntry> ProcProcessSource::read(std::uint32_t pid) {
  UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::nullopt;
  return read_entry(root.get(), std::to_string(pid).c_str(), pid, boot_time(root_));
}

Result<std::vector<ProcessEntry>> ProcProcessSource::snapshot() {
  DIR* d = ::opendir(root_.c_str());
  if (d == nullptr) return last_os_error();
  const int root_fd = ::dirfd(d);
  const std::uint64_t btime = boot_time(root_);
  std::vector<ProcessEntry> out;
  while (dirent* e = ::readdir(d)) {
    std::uint32_t pid = 0;
    if (!parse_number(std::string_view(e->d_name), pid) || pid == 0) continue;
    if (auto p = read_entry(root_fd, e->d_name, pid, btime)) out.push_back(std::move(*p));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::unique_ptr<ProcessSource> linux_process_source() {
  return std::make_unique<ProcProcessSource>("/proc", static_cast<std::uint32_t>(::getpid()),
                                             static_cast<std::uint32_t>(::getuid()));
}

}  // namespace platform::processes
