#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "platform/unique_fd.h"

namespace {

// A pid that may be handed to the kernel: 1 .. INT_MAX (0 and negative values name
// process groups in kill()).
bool valid_pid(std::uint32_t pid) { return pid >= 1 && pid <= static_cast<std::uint32_t>(INT_MAX); }

std::string proc_path(std::uint32_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Reads at most `limit` bytes; none when the file cannot be read or holds more.
std::optional<std::string> read_bounded(const std::string& path, std::size_t limit) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  std::string out;
  out.resize(limit + 1);
  std::size_t have = 0;
  while (have < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) return std::nullopt;
  out.resize(have);
  return out;
}

// Field `n` (1-based, as proc(5) counts: 1 pid, 2 comm, 3 state, 4 ppid, 22 starttime)
// of /proc/<pid>/stat. The command name may hold spaces and parentheses, so the fields
// after it are counted from the last ')'.
std::optional<std::uint64_t> stat_field(std::uint32_t pid, int n) {
  if (!valid_pid(pid) || n < 3) return std::nullopt;
  auto text = read_bounded(proc_path(pid, "stat"), 4096);
  if (!text) return std::nullopt;
  std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  int field = 2;
  std::size_t pos = 0;
  while (true) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    if (pos >= rest.size()) return std::nullopt;
    std::size_t end = rest.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = rest.size();
    if (++field == n) {
      std::string_view word = rest.substr(pos, end - pos);
      std::uint64_t v = 0;
      if (word.empty()) return std::nullopt;
      for (char c : word) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return v;
    }
    pos = end;
  }
}

std::optional<std::uint64_t> boot_time_secs() {
  auto text = read_bounded("/proc/stat", 1 << 20);
  if (!text) return std::nullopt;
  std::size_t at = text->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text->c_str() + at + 7, &end, 10);
  if (end == text->c_str() + at + 7) return std::nullopt;
  return v;
}

}  // namespace

namespace platform::windows::util {

std::optional<std::vector<std::string>> process_command_line(std::uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto text = read_bounded(proc_path(pid, "cmdline"), kMaxCommandLineBytes);
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  if (text->find_first_not_of(std::string_view(" \t\0", 3)) == std::string::npos) return args;
  std::string_view rest = *text;
  // Arguments end with a NUL each; a process that rewrote its arguments may leave the
  // last one unterminated.
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    std::string_view arg = rest.substr(0, nul);
    args.push_back(base::utf8::lossy(arg));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return args;
}

platform::Status resume_suspended_process(std::uint32_t pid) {
  auto no_thread = [] {
    return platform::fail(platform::ErrorKind::not_found, "the suspended process has no thread to resume");
  };
  if (!valid_pid(pid)) return no_thread();
  if (::kill(static_cast<pid_t>(pid), SIGCONT) != 0) {
    if (errno == ESRCH) return no_thread();
    return platform::last_os_error();
  }
  return {};
}

}  // namespace platform::windows::util

namespace platform::process {

std::optional<std::uint32_t> parent_process_id(std::uint32_t pid) {
  auto v = stat_field(pid, 4);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  auto ticks = stat_field(pid, 22);
  if (!ticks) return std::nullopt;
  long hz = ::sysconf(_SC_CLK_TCK);
  auto boot = boot_time_secs();
  if (hz <= 0 || !boot) return std::nullopt;
  return *boot + *ticks / static_cast<std::uint64_t>(hz);
}

std::optional<std::filesystem::path> process_image_path(std::uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  std::string link = proc_path(pid, "exe");
  std::string buf(PATH_MAX + 1, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace platform::process
