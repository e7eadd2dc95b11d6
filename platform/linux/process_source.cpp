#include "platform/process_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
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

// The number on the "<key>:" line of a status text.
std::optional<std::uint32_t> status_number(std::string_view status, std::string_view key) {
  for (std::size_t at = 0; at < status.size();) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint32_t n = 0;
    if (!parse_number(trim_line(line), n)) return std::nullopt;
    return n;
  }
  return std::nullopt;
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
// command name as stat gives it. None, and `thread` set when given, for the folder of a
// thread other than the first of its process (reachable by its id, though never listed).
std::optional<ProcessEntry> read_entry(int root_fd, const char* name, std::uint32_t pid, std::uint64_t btime,
                                       std::uint32_t own_uid, std::string& comm, bool* thread = nullptr) {
  UniqueFd dir(::openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  const long hz = clock_ticks_per_second();
  std::string stat, status, cmdline;
  char link[4096];
  ProcessEntry p;
  p.pid = pid;
  // The entries without which a process is no process: gone mid-read, skipped.
  if (!read_small(dir.get(), "status", status) || !parse_real_uid(status, p.uid)) return std::nullopt;
  if (auto tgid = status_number(status, "Tgid"); tgid && *tgid != pid) {
    if (thread) *thread = true;
    return std::nullopt;
  }
  if (!read_small(dir.get(), "stat", stat) || !parse_stat(stat, comm, p.parent_pid, p.start_ticks))
    return std::nullopt;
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

namespace {

// The pids handed out after `from` up to `to`: one range, or two when the kernel started a
// round again (at 300, or from 1 in a namespace that has not come round yet).
std::vector<std::pair<std::uint32_t, std::uint32_t>> handed_between(std::uint32_t from, std::uint32_t to,
                                                                    std::uint64_t pid_max) {
  if (from == to) return {};
  if (from < to) return {{from + 1, to}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  if (from + 1 < pid_max) out.emplace_back(from + 1, static_cast<std::uint32_t>(pid_max - 1));
  if (to >= 1) out.emplace_back(1, to);
  return out;
}

// Sorted ranges, those that overlap or touch joined.
void join_ranges(std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::size_t n = 0;
  for (const auto& r : ranges) {
    if (n > 0 && static_cast<std::uint64_t>(ranges[n - 1].second) + 1 >= r.first) {
      ranges[n - 1].second = std::max(ranges[n - 1].second, r.second);
    } else {
      ranges[n++] = r;
    }
  }
  ranges.resize(n);
}

bool in_ranges(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::uint32_t pid) {
  auto at = std::upper_bound(ranges.begin(), ranges.end(), pid, [](std::uint32_t p, const auto& r) { return p < r.first; });
  return at != ranges.begin() && pid <= std::prev(at)->second;
}

bool is_procfs(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

bool ProcessSweep::read_folder(int fd, std::size_t bytes,
                               const std::function<bool(std::uint32_t, std::uint64_t, std::int64_t)>& visit) {
  if (dents_.empty()) dents_.resize(kDentsBytes / sizeof(dents_[0]));
  char* const buf = reinterpret_cast<char*>(dents_.data());
  bytes = std::min(bytes, dents_.size() * sizeof(dents_[0]));
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      std::uint32_t pid = 0;
      if (!parse_number(std::string_view(e->d_name), pid) || pid == 0) continue;
      if (!visit(pid, static_cast<std::uint64_t>(e->d_ino), static_cast<std::int64_t>(e->d_off))) return true;
    }
  }
}

bool ProcessSweep::list_all(int fd, Listed& out) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  // A folder position of /proc stands for a pid plus a fixed offset: an entry's position
  // (d_off) is the one of the entry after it. Learnt from every whole listing.
  std::optional<std::int64_t> prev_off;
  std::optional<std::int64_t> offset;
  bool consistent = true;
  const bool ok = read_folder(fd, kDentsBytes, [&](std::uint32_t pid, std::uint64_t inode, std::int64_t off) {
    if (prev_off) {
      const std::int64_t k = *prev_off - static_cast<std::int64_t>(pid);
      if (offset && *offset != k) consistent = false;
      offset = k;
    }
    prev_off = off;
    out.emplace_back(pid, inode);
    return true;
  });
  if (!ok) return false;
  seek_offset_ = procfs_ && consistent && offset && *offset >= 0 ? offset : std::nullopt;
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            out.end());
  return true;
}

bool ProcessSweep::list_ranges(int fd, const Ranges& ranges, Listed& out) {
  if (!seek_offset_) {
    // A folder that cannot be entered at a pid: the whole of it, only the ranges kept.
    Listed all;
    if (!list_all(fd, all)) return false;
    for (const auto& e : all)
      if (in_ranges(ranges, e.first)) out.push_back(e);
    return true;
  }
  for (const auto& [lo, hi] : ranges) {
    if (::lseek(fd, *seek_offset_ + lo, SEEK_SET) < 0) return false;
    bool first = true;
    bool sane = true;
    // A small buffer: the kernel stops at what it holds, and a range is mostly short.
    const bool ok = read_folder(fd, kRangeDentsBytes, [&](std::uint32_t pid, std::uint64_t inode, std::int64_t) {
      if (first && pid < lo) sane = false;  // not the folder it was learnt from
      first = false;
      if (!sane || pid > hi) return false;
      out.emplace_back(pid, inode);
      return true;
    });
    if (!ok || !sane) {
      seek_offset_.reset();
      return false;
    }
  }
  return true;
}

Result<ProcessList> ProcessSweep::sweep_locked() {
  UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return last_os_error();
  const int root_fd = root.get();
  const std::int64_t now_ms = clock_.monotonic_ms();
  const std::uint64_t hz = static_cast<std::uint64_t>(clock_ticks_per_second());
  const std::int64_t boot_ms = clock_.boot_ms();
  const std::uint64_t now_ticks = boot_ms > 0 ? static_cast<std::uint64_t>(boot_ms) * hz / 1000 : 0;
  const std::uint64_t young_ticks = static_cast<std::uint64_t>(kYoungMs) * hz / 1000;
  if (!root_facts_read_) {
    root_facts_read_ = true;
    std::string text;
    std::uint64_t n = 0;
    if (read_small(root_fd, "sys/kernel/pid_max", text, 64) && parse_number(trim_line(text), n) && n > 0) pid_max_ = n;
    // The kernel's last pid (loadavg) is the one of the reader's pid namespace: it tells
    // what this folder holds only when the folder is of that namespace, where "self" is
    // this process under its own pid.
    char self[32];
    const ssize_t len = ::readlinkat(root_fd, "self", self, sizeof self);
    std::uint32_t pid = 0;
    own_namespace_ = len > 0 && parse_number(std::string_view(self, static_cast<std::size_t>(len)), pid) &&
                     pid == own_pid_;
    procfs_ = is_procfs(root_fd);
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
  // The pids handed out between two readings are known while fewer processes were made
  // than a round of the pids takes (the kernel starts a round again at 300).
  const auto span_known = [&](const std::optional<Handed>& from, const std::optional<Handed>& to) {
    return from && to && pid_max_ && *pid_max_ > 300 && to->made >= from->made &&
           to->made - from->made < *pid_max_ - 300;
  };
  const std::optional<Handed> before = read_handed();
  // The reading a ranged sweep lists from: the newest one taken kSettleMs before the last
  // sweep's, so that a process whose pid was handed out just before the last sweep but
  // that the kernel showed only after it still lies in the range.
  std::optional<Handed> from;
  if (!handed_log_.empty()) {
    const std::int64_t last_ms = handed_log_.back().ms;
    for (auto it = handed_log_.rbegin(); it != handed_log_.rend(); ++it)
      if (it->ms <= last_ms - kSettleMs) {
        from = it->handed;
        break;
      }
  }

  Listed listed;
  listed.reserve(known_.size() + 16);
  bool ranged = own_namespace_ && last_ && last_whole_ms_ && now_ms - *last_whole_ms_ < kRecheckMs &&
                span_known(from, before);
  if (ranged) {
    Ranges ranges = handed_between(from->last_pid, before->last_pid, *pid_max_);
    for (std::uint32_t pid : retry_) ranges.emplace_back(pid, pid);
    join_ranges(ranges);
    Listed fresh;
    ranged = ranges.empty() || list_ranges(root_fd, ranges, fresh);
    if (ranged) {
      // The processes the last sweep held, but those of the ranges that are no longer
      // listed, and what the ranges list; an inode of 0 is one not listed now.
      auto f = fresh.begin();
      for (const ProcessEntry& e : *last_) {
        for (; f != fresh.end() && f->first < e.pid; ++f) listed.push_back(*f);
        if (f != fresh.end() && f->first == e.pid) {
          listed.push_back(*f++);
        } else if (!in_ranges(ranges, e.pid)) {
          listed.emplace_back(e.pid, 0);
        }
      }
      listed.insert(listed.end(), f, fresh.end());
    }
  }
  if (!ranged) {
    listed.clear();
    if (!list_all(root_fd, listed)) return last_os_error();
    last_whole_ms_ = now_ms;
  }
  retry_.clear();
  // The pids handed out from the reading the listing started from to after the listing: a
  // pid outside them holds the process it held then.
  const std::optional<Handed> after = read_handed();
  std::optional<Handed> since = from;
  if (!ranged) since = handed_log_.empty() ? std::nullopt : handed_log_.back().handed;
  const bool handed_known = span_known(since, after);
  const auto maybe_handed_out = [&, lo = since ? since->last_pid : 0, hi = after ? after->last_pid : 0](
                                    std::uint32_t pid) {
    if (!handed_known) return true;
    if (lo == hi) return false;
    return lo < hi ? pid > lo && pid <= hi : pid > lo || pid <= hi;
  };
  handed_log_.push_back({now_ms, before});
  // Kept: the readings of the last kSettleMs and the newest one before them.
  while (handed_log_.size() > 2 && handed_log_[1].ms <= now_ms - kSettleMs) handed_log_.pop_front();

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
  // A process let go of during the sweep: its pid is looked at again by the next one (a
  // ranged sweep would not list it), and the children of one that ended are read again.
  std::vector<std::uint32_t> ended;
  const auto forget = [&](decltype(known_)::iterator at, bool has_ended) {
    retry_.push_back(at->first);
    if (has_ended) ended.push_back(at->first);
    if (at->second.name_fd) --names_held_;
    known_.erase(at);
  };

  // A process read in full and held from now on; null when it cannot be read (its pid is
  // looked at again by the next sweep, unless it is a thread's).
  const auto read_new = [&](std::uint32_t pid, std::uint64_t inode) -> const ProcessEntry* {
    char name[32];
    std::snprintf(name, sizeof name, "%u", pid);
    ++reads_.in_full;
    bool thread = false;
    std::string comm;
    auto p = read_entry(root_fd, name, pid, btime_, own_uid_, comm, &thread);
    if (!p) {
      if (!thread) retry_.push_back(pid);
      return nullptr;
    }
    UniqueFd name_fd;
    if (names_held_ < names_budget_) {
      std::snprintf(name, sizeof name, "%u/comm", pid);
      name_fd = UniqueFd(::openat(root_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
      if (name_fd) ++names_held_;
    }
    auto at = known_.emplace(pid, Known{inode, std::move(comm), now_ms, std::move(*p), std::move(name_fd)}).first;
    return &at->second.entry;
  };

  reads_ = Reads{listed.size(), 0, 0, 0, ranged};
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
      const bool same = (inode != 0 && k.inode == inode) || !maybe_handed_out(pid);
      if (same && !young && !gone.contains(k.entry.parent_pid) && now_ms - k.checked_ms < kRecheckMs) {
        // The process it was; an exec changes its command name (and nothing a listing
        // shows), so the name is read on every sweep, but for kernel threads, which run
        // no program (a sweep that did not list them reads it only to see that they are
        // there). Through the descriptor held on `comm` the read walks no path (the
        // most of its cost) and fails once that process has ended, whoever has its pid.
        const bool kernel_thread = (pid == 2 || k.entry.parent_pid == 2) && k.entry.image_name.empty();
        bool named_so = kernel_thread && inode != 0;
        if (!named_so) {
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
          named_so = read && (kernel_thread || comm == k.comm);
        }
        if (named_so) {
          if (inode != 0) k.inode = inode;
          out.push_back(&k.entry);
          continue;
        }
      }
      std::uint32_t ppid = 0;
      std::uint64_t start = 0;
      ++reads_.stat_only;
      if (!read_stat(root_fd, pid, comm, ppid, start)) {
        forget(it, true);
        continue;
      }
      if (start == k.entry.start_ticks && comm == k.comm) {
        if (inode != 0) k.inode = inode;
        k.checked_ms = now_ms;
        k.entry.parent_pid = ppid;
        out.push_back(&k.entry);
        continue;
      }
      forget(it, start != k.entry.start_ticks);
    }
    if (const ProcessEntry* e = read_new(pid, inode)) out.push_back(e);
  }

  // The children of processes that ended in the sweep (and then theirs), read again for
  // their new parent.
  for (std::size_t done = 0; done < ended.size();) {
    std::vector<std::uint32_t> parents(ended.begin() + static_cast<std::ptrdiff_t>(done), ended.end());
    done = ended.size();
    std::sort(parents.begin(), parents.end());
    std::size_t kept = 0;
    for (const ProcessEntry* e : out) {
      if (std::binary_search(parents.begin(), parents.end(), e->parent_pid)) {
        const std::uint32_t pid = e->pid;
        auto it = known_.find(pid);
        std::uint32_t ppid = 0;
        std::uint64_t start = 0;
        ++reads_.stat_only;
        if (!read_stat(root_fd, pid, comm, ppid, start)) {
          forget(it, true);
          continue;
        }
        if (start != it->second.entry.start_ticks || comm != it->second.comm) {
          forget(it, start != it->second.entry.start_ticks);
          e = read_new(pid, 0);
          if (e == nullptr) continue;
        } else {
          it->second.entry.parent_pid = ppid;
          it->second.checked_ms = now_ms;
        }
      }
      out[kept++] = e;
    }
    out.resize(kept);
  }
  std::sort(retry_.begin(), retry_.end());
  retry_.erase(std::unique(retry_.begin(), retry_.end()), retry_.end());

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
