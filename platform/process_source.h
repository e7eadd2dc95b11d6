// The process list of the machine as the OS activity sensors see it: one snapshot of every
// process with its parent, start time, user, session and two names. Starts and exits are
// found by comparing snapshots (the sensors poll); the kernel's process connector would
// tell them at once but needs CAP_NET_ADMIN, which a user's agent lacks.
//
// Each entry carries two names, because either can be the one an AI tool is known by:
// `started_as`, the kernel's command name (`comm`, at most 15 bytes) widened to the base
// name of argv[0] when `comm` is exactly 15 bytes and a prefix of it; and `image_name`, the
// file name of the executable (readlink of `exe`, a " (deleted)" suffix cut). A symbolically
// linked native program such as ~/.local/bin/claude has `comm` "claude" but an image named
// after its version, so a name test passes when either matches (`named`).
//
// The session: the audit session (/proc/<pid>/sessionid), and a process counts for the
// agent's own session only when it runs under the agent's uid as well; a process of another
// user carries kOtherUserSession, an unreadable session kUnknownSession. Names that are
// not UTF-8 are converted with U+FFFD. An entry that vanishes while it is read is skipped,
// and so is the folder of a thread other than its process's first (/proc shows it by its
// id, though it never lists it).
// The root is injectable, so tests read fake /proc trees; platform/fake_process_source.h
// has an in-memory source.
//
// Every consumer of the agent (app detection, the command-line tool scan, the OS activity
// watcher) takes its list from one `ProcessSweep`, which reads in full only what it has
// not seen (see below) and hands a recent sweep to a consumer that can live with one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform::processes {

inline constexpr std::uint32_t kUnknownSession = 0xFFFFFFFFu;
inline constexpr std::uint32_t kOtherUserSession = 0xFFFFFFFEu;
inline constexpr std::size_t kCommBytes = 15;

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot (field 22 of stat)
  std::uint64_t start_time = 0;   // whole Unix seconds; 0 when the boot time is unknown
  std::uint32_t uid = 0;
  std::uint32_t session_id = kUnknownSession;
  std::string started_as;
  std::string image_name;  // empty when the executable cannot be read (kernel threads, other users)

  // `started_as` or `image_name` equals `name` (exact bytes).
  bool named(std::string_view name) const { return !name.empty() && (started_as == name || image_name == name); }
  // The image name, or `started_as` when the image is unknown.
  const std::string& name() const { return image_name.empty() ? started_as : image_name; }
  bool operator==(const ProcessEntry&) const = default;
};

// A process list that is never changed once handed out, so that every consumer may hold
// the same one.
using ProcessList = std::shared_ptr<const std::vector<ProcessEntry>>;

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Every readable process in ascending pid order; an error when the list itself cannot be
  // read.
  virtual Result<std::vector<ProcessEntry>> snapshot() = 0;
  // The list of a sweep that started at most `max_age_ms` ago when the source keeps one,
  // else a new snapshot.
  virtual Result<std::vector<ProcessEntry>> recent_snapshot(std::int64_t max_age_ms) {
    (void)max_age_ms;
    return snapshot();
  }
  // The same lists, shared instead of copied. A source that keeps its list hands out the
  // same object again for as long as no entry of it changed, so a consumer that finds the
  // list it had before knows that nothing changed (a new object may still hold the same
  // entries).
  virtual Result<ProcessList> shared_snapshot() { return share(snapshot()); }
  virtual Result<ProcessList> recent_shared_snapshot(std::int64_t max_age_ms) {
    return share(recent_snapshot(max_age_ms));
  }
  // One process read again; none when it is gone or unreadable.
  virtual std::optional<ProcessEntry> read(std::uint32_t pid) = 0;
  // The session id that the agent's own processes carry.
  virtual std::uint32_t own_session_id() = 0;
  // The agent's own process id.
  virtual std::uint32_t own_pid() = 0;

 private:
  static Result<ProcessList> share(Result<std::vector<ProcessEntry>> list) {
    if (!list) return std::unexpected(std::move(list.error()));
    return std::make_shared<const std::vector<ProcessEntry>>(std::move(*list));
  }
};

// The /proc reader. `root` stands for /proc; `own_pid` and `own_uid` are the agent's.
class ProcProcessSource final : public ProcessSource {
 public:
  ProcProcessSource(std::filesystem::path root, std::uint32_t own_pid, std::uint32_t own_uid);
  Result<std::vector<ProcessEntry>> snapshot() override;
  std::optional<ProcessEntry> read(std::uint32_t pid) override;
  std::uint32_t own_session_id() override;
  std::uint32_t own_pid() override { return own_pid_; }

 private:
  std::filesystem::path root_;
  std::uint32_t own_pid_;
  std::uint32_t own_uid_;
};

// The reader of the real /proc for this process.
std::unique_ptr<ProcessSource> linux_process_source();

// The /proc reader that remembers what it read. A sweep lists /proc and reads nothing of
// a process it saw before under the same pid when that pid cannot belong to another
// process since: when the listing shows the folder's inode unchanged (an inode there
// belongs to one process; a folder the kernel let go of comes back under a new one), or
// when the pid lies outside the pids handed out since the last sweep (the kernel hands
// them out in turn: from the last pid the sweep before saw to the one it sees now, unless
// more processes were made than there are pids). It reads `stat` again (parent, start time
// and command name) for a pid that may have been handed out again, while a process is
// younger than 10 s (a fork that has yet to run its program), when its parent has gone
// (it was handed to another), every five minutes, and when the command name differs from
// the one it holds: of every other process but kernel threads it reads `comm` on every
// sweep, since an exec in a process of any age changes that name and nothing a listing
// shows (through a descriptor it holds open on that file while at most half the
// process's descriptor limit is so held, else by its path). It reads the rest in full only when the start time or the command name differ
// from what it holds, and for processes it has not seen. User and session are those of
// that full read. A sweep that finds every entry as the one before hands out the list of
// that one again (shared_snapshot); the copies of snapshot() are made from it.
//
// A new process has a pid the kernel handed out. So when /proc is of the agent's own pid
// namespace (the one whose last pid loadavg gives; there "self" is the agent's pid), a
// sweep lists only the pids handed out since a reading taken at least kSettleMs before the
// last sweep's (a fork whose pid was handed out just before that sweep, but that /proc
// showed only after it, lies in that range still) and the pids it let go of last time
// without seeing their process end. A process it holds outside them is there for as long
// as its `comm` can be read (a kernel thread's is read then too). The listing enters /proc
// at the first pid of each range (a position in /proc is a pid plus an offset, which every
// whole listing learns and a ranged one checks), or, where it cannot, lists the folder
// whole and keeps the ranges. It lists the whole folder when the pids handed out are not
// known (as above), at least every five minutes, and when a ranged listing fails. The
// children of a process that ends in a sweep are read again for their new parent.
class ProcessSweep final : public ProcessSource {
 public:
  static constexpr std::int64_t kYoungMs = 10'000;
  static constexpr std::int64_t kRecheckMs = 300'000;
  static constexpr std::int64_t kSettleMs = 3000;

  ProcessSweep(std::filesystem::path root, std::uint32_t own_pid, std::uint32_t own_uid,
               const base::Clock& clock = base::system_clock());
  // A new sweep.
  Result<std::vector<ProcessEntry>> snapshot() override;
  // The last sweep when it started at most `max_age_ms` ago, else a new one.
  Result<std::vector<ProcessEntry>> recent_snapshot(std::int64_t max_age_ms) override;
  Result<ProcessList> shared_snapshot() override;
  Result<ProcessList> recent_shared_snapshot(std::int64_t max_age_ms) override;
  // A read of its own, past what the sweep holds.
  std::optional<ProcessEntry> read(std::uint32_t pid) override;
  std::uint32_t own_session_id() override;
  std::uint32_t own_pid() override { return own_pid_; }

  // What the last sweep read: the processes listed, those read in full, and the `stat`
  // files read of processes it knew.
  struct Reads {
    std::size_t listed = 0;  // of a ranged sweep: those it held and those the ranges listed
    std::size_t in_full = 0;
    std::size_t stat_only = 0;
    std::size_t names = 0;  // `comm` files read of processes it took as the same
    bool ranged = false;    // it listed only the pids handed out lately
    bool operator==(const Reads&) const = default;
  };
  Reads last_reads() const;

 private:
  struct Known {
    std::uint64_t inode = 0;
    std::string comm;  // as `stat` gives it, before widening
    std::int64_t checked_ms = 0;
    ProcessEntry entry;
    UniqueFd name_fd;  // its `comm`, while the budget below allows
  };
  Result<ProcessList> sweep_locked();
  // Where the kernel stood in handing out pids: its last pid and the processes made since
  // the start (the "processes" count of the system's stat).
  struct Handed {
    std::uint32_t last_pid = 0;
    std::uint64_t made = 0;
  };
  struct HandedAt {
    std::int64_t ms = 0;  // the sweep's start
    std::optional<Handed> handed;
  };
  using Listed = std::vector<std::pair<std::uint32_t, std::uint64_t>>;  // pid, inode; by pid
  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // first, last pid
  static constexpr std::size_t kDentsBytes = 32768;      // a whole listing's reads
  static constexpr std::size_t kRangeDentsBytes = 2048;  // a ranged one's
  // The pid folders of `fd` from its position on, each with its inode and the position of
  // the entry after it, read `bytes` at a time, until `visit` says stop or the folder ends;
  // false on an error.
  bool read_folder(int fd, std::size_t bytes,
                   const std::function<bool(std::uint32_t, std::uint64_t, std::int64_t)>& visit);
  // Every pid folder of `fd`, in pid order.
  bool list_all(int fd, Listed& out);
  // The pid folders of `fd` within `ranges` (sorted, apart), in pid order.
  bool list_ranges(int fd, const Ranges& ranges, Listed& out);

  ProcProcessSource reader_;
  std::filesystem::path root_;
  std::uint32_t own_pid_;
  std::uint32_t own_uid_;
  const base::Clock& clock_;
  mutable std::mutex mu_;
  std::uint64_t btime_ = 0;
  std::optional<std::uint64_t> pid_max_;  // read once; none: unknown
  bool root_facts_read_ = false;          // pid_max_, own_namespace_ and procfs_
  bool own_namespace_ = false;
  bool procfs_ = false;
  std::optional<std::int64_t> seek_offset_;  // the folder position of pid 0
  std::vector<std::uint64_t> dents_;         // the listing's buffer
  // The readings at the start of the last sweeps: those of the last kSettleMs and the
  // newest one before them.
  std::deque<HandedAt> handed_log_;
  std::optional<std::int64_t> last_whole_ms_;  // the last whole listing
  std::vector<std::uint32_t> retry_;           // pids let go of without seeing them end
  std::unordered_map<std::uint32_t, Known> known_;
  std::size_t names_held_ = 0;
  std::size_t names_budget_ = 0;
  std::optional<std::int64_t> last_start_ms_;
  ProcessList last_;  // never null once a sweep succeeded
  Reads reads_;
};

// The sweep of the real /proc that every consumer of this process shares.
std::shared_ptr<ProcessSource> shared_process_source();

// The command name widened as described above: `comm` when it is shorter than 15 bytes or
// no prefix of the base name of `argv0`, else that base name.
std::string widen_comm(std::string_view comm, std::string_view argv0);

// The file name of an executable's link target, without a " (deleted)" suffix.
std::string image_file_name(std::string_view link_target);

}  // namespace platform::processes
