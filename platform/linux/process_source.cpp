#include "platform/process_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>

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

// The number on the "<key> " line of /proc/stat's text.
std::optional<std::uint64_t> system_stat_field(std::string_view text, std::string_view key) {
  const std::string needle = "\n" + std::string(key) + " ";
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view v = text.substr(at + needle.size());
  v = v.substr(0, v.find('\n'));
  std::uint64_t n = 0;
  if (!parse_number(v, n)) return std::nullopt;
  return n;
}

std::uint64_t boot_time(const std::filesystem::path& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string text;
  if (!fd || !read_small(fd.get(), "stat", text, 65536)) return 0;
  return system_stat_field(text, "btime").value_or(0);
}

// The last pid handed out in the reader's pid namespace (the last field of loadavg).
std::optional<std::uint32_t> last_pid(int root_fd) {
  std::string text;
  if (!read_small(root_fd, "loadavg", text, 256)) return std::nullopt;
  std::string_view v = trim_line(text);
  v = v.substr(v.rfind(' ') + 1);
  std::uint32_t pid = 0;
  if (!parse_number(v, pid)) return std::nullopt;
  return pid;
}

long clock_ticks_per_second() {
  static const long hz = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  return hz;
}

// The stat fields a sweep compares, from "<name>/stat" below `root_fd`; false when the
// process is gone or its stat does not parse.
bool read_stat(int root_fd, std::uint32_t pid, std::string& comm, std::uint32_t& ppid, std::uint64_t& start_ticks) {
  char path[32];
  std::snprintf(path, sizeof path, "%u/stat", pid);
  std::string stat;
  return read_small(root_fd, path, stat) && parse_stat(stat, comm, ppid, start_ticks);
}

// The entry of process `pid` (folder `name` below `root_fd`), read in full; `comm` gets the
// command name as stat gives it.
std::optional<ProcessEntry> read_entry(int root_fd, const char* name, std::uint32_t pid, std::uint64_t btime,
                                       std::uint32_t own_uid, std::string& comm) {
  UniqueFd dir(::openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  const long hz = clock_ticks_per_second();
  std::string stat, status, cmdline;
  char link[4096];
  ProcessEntry p;
  p.pid = pid;
  // The entries without which a process is no process: gone mid-read, skipped.
  if (!read_small(dir.get(), "stat", stat) || !parse_stat(stat, comm, p.parent_pid, p.start_ticks))
    return std::nullopt;
  if (!read_small(dir.get(), "status", status) || !parse_real_uid(status, p.uid)) return std::nullopt;
  if (btime != 0) p.start_time = btime + p.start_ticks / static_cast<std::uint64_t>(hz);
  p.session_id = p.uid == own_uid ? read_session(dir.get()) : kOtherUserSession;
  std::string argv0;
  if (comm.size() == kCommBytes && read_small(dir.get(), "cmdline", cmdline, 4096))
    argv0 = cmdline.substr(0, cmdline.find('\0'));
  p.started_as = base::utf8::lossy(widen_comm(comm, argv0));
  const ssize_t n = ::readlinkat(dir.get(), "exe", link, sizeof link);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof link)
    p.image_name = base::utf8::lossy(image_file_name(std::string_view(link, static_cast<std::size_t>(n))));
  return p;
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

std::optional<ProcessEntry> ProcProcessSource::read(std::uint32_t pid) {
  UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::nullopt;
  std::string comm;
  return read_entry(root.get(), std::to_string(pid).c_str(), pid, boot_time(root_), own_uid_, comm);
}

Result<std::vector<ProcessEntry>> ProcProcessSource::snapshot() {
  DIR* d = ::opendir(root_.c_str());
  if (d == nullptr) return last_os_error();
  const int root_fd = ::dirfd(d);
  const std::uint64_t btime = boot_time(root_);
  std::vector<ProcessEntry> out;
  std::string comm;
  while (dirent* e = ::readdir(d)) {
    std::uint32_t pid = 0;
    if (!parse_number(std::string_view(e->d_name), pid) || pid == 0) continue;
    if (auto p = read_entry(root_fd, e->d_name, pid, btime, own_uid_, comm)) out.push_back(std::move(*p));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::unique_ptr<ProcessSource> linux_process_source() {
  return std::make_unique<ProcProcessSource>("/proc", static_cast<std::uint32_t>(::getpid()),
                                             static_cast<std::uint32_t>(::getuid()));
}

ProcessSweep::ProcessSweep(std::filesystem::path root, std::uint32_t own_pid, std::uint32_t own_uid,
                           const base::Clock& clock)
    : reader_(root, own_pid, own_uid), root_(std::move(root)), own_pid_(own_pid), own_uid_(own_uid), clock_(clock) {
  // Half the descriptors the process may open, the other half left to the rest of it.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    names_budget_ = static_cast<std::size_t>(limit.rlim_cur / 2);
}

std::optional<ProcessEntry> ProcessSweep::read(std::uint32_t pid) { return reader_.read(pid); }

std::uint32_t ProcessSweep::own_session_id() { return reader_.own_session_id(); }

ProcessSweep::Reads ProcessSweep::last_reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

Result<ProcessList> ProcessSweep::shared_snapshot() {
  std::lock_guard lock(mu_);
  return sweep_locked();
}

Result<ProcessList> ProcessSweep::recent_shared_snapshot(std::int64_t max_age_ms) {
  std::lock_guard lock(mu_);
  if (last_start_ms_ && clock_.monotonic_ms() - *last_start_ms_ <= max_age_ms) return last_;
  return sweep_locked();
}

Result<std::vector<ProcessEntry>> ProcessSweep::snapshot() {
  auto list = shared_snapshot();
  if (!list) return std::unexpected(std::move(list.error()));
  return **list;
}

Result<std::vector<ProcessEntry>> ProcessSweep::recent_snapshot(std::int64_t max_age_ms) {
  auto list = recent_shared_snapshot(max_age_ms);
  if (!list) return std::unexpected(std::move(list.error()));
  return **list;
}

Result<ProcessList> ProcessSweep::sweep_locked() {
  DIR* d = ::opendir(root_.c_str());
  if (d == nullptr) return last_os_error();
  const int root_fd = ::dirfd(d);
  const std::int64_t now_ms = clock_.monotonic_ms();
  const std::uint64_t hz = static_cast<std::uint64_t>(clock_ticks_per_second());
  const std::int64_t boot_ms = clock_.boot_ms();
  const std::uint64_t now_ticks = boot_ms > 0 ? static_cast<std::uint64_t>(boot_ms) * hz / 1000 : 0;
  const std::uint64_t young_ticks = static_cast<std::uint64_t>(kYoungMs) * hz / 1000;
  if (!pid_max_read_) {
    pid_max_read_ = true;
    std::string text;
    std::uint64_t n = 0;
    if (read_small(root_fd, "sys/kernel/pid_max", text, 64) && parse_number(trim_line(text), n) && n > 0) pid_max_ = n;
  }

  // Where the kernel stands in handing out pids, read before and after the listing.
  const auto read_handed = [&]() -> std::optional<Handed> {
    std::string text;
    if (!read_small(root_fd, "stat", text, 65536)) return std::nullopt;
    if (btime_ == 0) btime_ = system_stat_field(text, "btime").value_or(0);
    const auto made = system_stat_field(text, "processes");
    const auto last = last_pid(root_fd);
    if (!made || !last) return std::nullopt;
    return Handed{*last, *made};
  };
  const std::optional<Handed> before = read_handed();

  std::vector<std::pair<std::uint32_t, std::uint64_t>> listed;  // pid, inode
  listed.reserve(known_.size() + 16);
  while (dirent* e = ::readdir(d)) {
    std::uint32_t pid = 0;
    if (!parse_number(std::string_view(e->d_name), pid) || pid == 0) continue;
    listed.emplace_back(pid, static_cast<std::uint64_t>(e->d_ino));
  }
  std::sort(listed.begin(), listed.end());
  // The pids handed out from before the last sweep's listing to after this one: a pid
  // outside them holds the process it held then. Known only while fewer processes were
  // made than a round of the pids takes (the kernel starts a round again at 300).
  const std::optional<Handed> after = read_handed();
  const bool handed_known = handed_ && after && pid_max_ && *pid_max_ > 300 && after->made >= handed_->made &&
                            after->made - handed_->made < *pid_max_ - 300;
  const auto maybe_handed_out = [&, from = handed_ ? handed_->last_pid : 0, to = after ? after->last_pid : 0](
                                    std::uint32_t pid) {
    if (!handed_known) return true;
    if (from == to) return false;
    return from < to ? pid > from && pid <= to : pid > from || pid <= to;
  };
  handed_ = before;
  // The processes gone since the last sweep: their children now have another parent.
  const auto listed_now = [&](std::uint32_t pid) {
    auto at = std::lower_bound(listed.begin(), listed.end(), std::make_pair(pid, std::uint64_t{0}));
    return at != listed.end() && at->first == pid;
  };
  std::unordered_set<std::uint32_t> gone;
  for (auto it = known_.begin(); it != known_.end();) {
    if (listed_now(it->first)) {
      ++it;
      continue;
    }
    gone.insert(it->first);
    if (it->second.name_fd) --names_held_;
    it = known_.erase(it);
  }
  const auto forget = [&](decltype(known_)::iterator at) {
    if (at->second.name_fd) --names_held_;
    known_.erase(at);
  };

  reads_ = Reads{listed.size(), 0, 0};
  // The entries of this sweep in pid order, as they stand in `known_` (whose nodes stay put
  // while other pids are added and removed).
  std::vector<const ProcessEntry*> out;
  out.reserve(listed.size());
  std::string comm;
  char name[32];
  for (const auto& [pid, inode] : listed) {
    auto it = known_.find(pid);
    if (it != known_.end()) {
      Known& k = it->second;
      const bool young = now_ticks >= k.entry.start_ticks && now_ticks - k.entry.start_ticks < young_ticks;
      const bool same = k.inode == inode || !maybe_handed_out(pid);
      if (same && !young && !gone.contains(k.entry.parent_pid) && now_ms - k.checked_ms < kRecheckMs) {
        // The process it was; an exec changes its command name (and nothing a listing
        // shows), so the name is read on every sweep, but for kernel threads, which run
        // no program. Through the descriptor held on `comm` the read walks no path (the
        // most of its cost) and fails once that process has ended, whoever has its pid.
        const bool kernel_thread = (pid == 2 || k.entry.parent_pid == 2) && k.entry.image_name.empty();
        bool named_so = kernel_thread;
        if (!kernel_thread) {
          ++reads_.names;
          bool read = false;
          if (k.name_fd) {
            char text[64];
            const ssize_t n = ::pread(k.name_fd.get(), text, sizeof text, 0);
            if (n > 0) comm.assign(text, static_cast<std::size_t>(n));
            read = n > 0;
          } else {
            std::snprintf(name, sizeof name, "%u/comm", pid);
            read = read_small(root_fd, name, comm, 64);
          }
          if (read && comm.ends_with('\n')) comm.pop_back();
          named_so = read && comm == k.comm;
        }
        if (named_so) {
          k.inode = inode;
          out.push_back(&k.entry);
          continue;
        }
      }
      std::uint32_t ppid = 0;
      std::uint64_t start = 0;
      ++reads_.stat_only;
      if (!read_stat(root_fd, pid, comm, ppid, start)) {
        forget(it);
        continue;
      }
      if (start == k.entry.start_ticks && comm == k.comm) {
        k.inode = inode;
        k.checked_ms = now_ms;
        k.entry.parent_pid = ppid;
        out.push_back(&k.entry);
        continue;
      }
      forget(it);
    }
    std::snprintf(name, sizeof name, "%u", pid);
    ++reads_.in_full;
    auto p = read_entry(root_fd, name, pid, btime_, own_uid_, comm);
    if (!p) continue;
    UniqueFd name_fd;
    if (names_held_ < names_budget_) {
      std::snprintf(name, sizeof name, "%u/comm", pid);
      name_fd = UniqueFd(::openat(root_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
      if (name_fd) ++names_held_;
    }
    auto at = known_.emplace(pid, Known{inode, comm, now_ms, std::move(*p), std::move(name_fd)}).first;
    out.push_back(&at->second.entry);
  }
  ::closedir(d);
  last_start_ms_ = now_ms;
  const auto unchanged = [&] {
    return last_ && last_->size() == out.size() &&
           std::equal(out.begin(), out.end(), last_->begin(),
                      [](const ProcessEntry* a, const ProcessEntry& b) { return *a == b; });
  };
  if (!unchanged()) {
    auto list = std::make_shared<std::vector<ProcessEntry>>();
    list->reserve(out.size());
    for (const ProcessEntry* e : out) list->push_back(*e);
    last_ = std::move(list);
  }
  return last_;
}

std::shared_ptr<ProcessSource> shared_process_source() {
  static const std::shared_ptr<ProcessSource> sweep = std::make_shared<ProcessSweep>(
      "/proc", static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getuid()));
  return sweep;
}

}  // namespace platform::processes
