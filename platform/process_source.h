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
// not UTF-8 are converted with U+FFFD. An entry that vanishes while it is read is skipped.
// The root is injectable, so tests read fake /proc trees; platform/fake_process_source.h
// has an in-memory source.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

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

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Every readable process in ascending pid order; an error when the list itself cannot be
  // read.
  virtual Result<std::vector<ProcessEntry>> snapshot() = 0;
  // One process read again; none when it is gone or unreadable.
  virtual std::optional<ProcessEntry> read(std::uint32_t pid) = 0;
  // The session id that the agent's own processes carry.
  virtual std::uint32_t own_session_id() = 0;
  // The agent's own process id.
  virtual std::uint32_t own_pid() = 0;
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
  std::optional<ProcessEntry> read_entry(int root_fd, const char* name, std::uint32_t pid, std::uint64_t btime);
  std::filesystem::path root_;
  std::uint32_t own_pid_;
  std::uint32_t own_uid_;
};

// The reader of the real /proc for this process.
std::unique_ptr<ProcessSource> linux_process_source();

// The command name widened as described above: `comm` when it is shorter than 15 bytes or
// no prefix of the base name of `argv0`, else that base name.
std::string widen_comm(std::string_view comm, std::string_view argv0);

// The file name of an executable's link target, without a " (deleted)" suffix.
std::string image_file_name(std::string_view link_target);

}  // namespace platform::processes
