// The hook pipe: how the hook program and the command-line tool hand one frame line to the
// desktop agent, and the server-side pieces the desktop agent listens with.
//
// On Linux the pipe is an AF_UNIX stream socket in the user's runtime folder,
//   <runtime folder>/ai.welvi.tarvik-desktop-<SID>.hooks
// Both ends check the peer with SO_PEERCRED: a client writes only to a server of the
// expected user, and a server serves only clients of its own user.
// A path longer than a socket address holds (a runtime folder below a long home folder)
// is bound and connected through a descriptor of its folder (socket_address), so the
// sockets work for any home folder.
//
// A client never waits for the server: the connect is non-blocking and fails at once when
// no server listens or its backlog is full. A line counts as written only once the server
// has read it (the socket's send queue is empty), within the deadline; the final line feed
// goes out only after the server has taken everything before it, so a line that misses the
// deadline reaches the server without its line feed, and the server drops it as incomplete
// rather than taking it a second time next to the spool.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/identity.h"
#include "platform/unique_fd.h"
#include "platform/wake_fd.h"

namespace platform::pipe {

// The deadlines of the two clients.
inline constexpr std::chrono::milliseconds kHookWriteDeadline{30};
inline constexpr std::chrono::milliseconds kCliWriteDeadline{500};

// "<per_user_name>.hooks": the hook pipe's file name in the runtime folder, the one name the
// agent's server and both clients (the hook program, the command-line tool) use.
std::string hook_pipe_name(std::string_view per_user_name);

// "<runtime_dir>/<per_user_name>.hooks".
std::filesystem::path hook_pipe_path(const std::filesystem::path& runtime_dir, std::string_view per_user_name);

// The current user's hook pipe path (runtime folder and per-user object name).
platform::Result<std::filesystem::path> hook_pipe_path();

// The address of the Unix socket at a path, for bind and connect. A path that fits in a
// socket address is used as it is. A longer one (a runtime folder deep below a long home
// folder) is reached through a descriptor of its folder, "/proc/self/fd/<N>/<file name>",
// which the address holds open while it lives; at_fd and at_name name the socket file for
// the *at calls (fstatat, unlinkat, fchmodat) in both cases.
class SocketAddress {
 public:
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }
  // The folder's descriptor, or AT_FDCWD for a path used as it is.
  int at_fd() const;
  const char* at_name() const { return at_name_.c_str(); }

 private:
  friend platform::Result<SocketAddress> socket_address(const std::filesystem::path& path);
  sockaddr_un addr_{};
  platform::UniqueFd folder_;
  std::string at_name_;
};

// Errors:
//   "a NUL in the pipe name"      invalid input
//   "the pipe name is too long"   invalid input: empty, or its file name alone does not fit
//   the errno of opening the folder (ENOENT, EACCES, ...)
platform::Result<SocketAddress> socket_address(const std::filesystem::path& path);

// Writes `line` to the server listening at `name` whose user is `expected_server`, and
// succeeds once the server has read all of it but the final line feed before the deadline,
// which is counted from just before the write starts, and the line feed is in its buffer;
// a server that reads nothing in time never gets a complete line. Fails at once when no server listens (or the backlog
// is full), when the server runs as another user (nothing is written then) or when the
// name cannot be a socket name. Errors:
//   "a NUL in the pipe name"                            invalid input
//   "the pipe name is too long"                         invalid input
//   "the frame is too long"                             invalid input
//   "the pipe server runs as another user"              other
//   "the frame was not written before the deadline"     other
//   the errno of a failing call (ENOENT, ECONNREFUSED, EAGAIN, EPIPE, ...)
platform::Status write_frame_before_deadline(const std::filesystem::path& name, const SidBytes& expected_server,
                                             std::string_view line, std::chrono::nanoseconds deadline);

// Writes `line` to the current user's desktop agent (hook_pipe_path, the current user
// as the expected server). True when the whole line was taken before the deadline.
bool send_to_desktop(std::string_view line, std::chrono::nanoseconds deadline);

// ---- server side ----

// The identity of a connected peer, from SO_PEERCRED.
struct PeerCredentials {
  pid_t pid;
  std::uint32_t uid;
  SidBytes user;
};

platform::Result<PeerCredentials> peer_credentials(int fd);

// Creates the listening socket at `path` (non-blocking, close-on-exec, mode 0600). An
// existing socket file is replaced only when a connect to it is refused (a stale socket
// of an ended server); while a server answers there the start fails with already exists
// "another server listens on {}". A file there that is not a socket is never removed:
// already exists "{} exists and is not a socket".
platform::Result<platform::UniqueFd> listen_hook_socket(const std::filesystem::path& path, int backlog = 8);

// A connection taken from the listening socket, non-blocking and close-on-exec, with the
// client's credentials.
struct AcceptedClient {
  platform::UniqueFd fd;
  PeerCredentials peer;
};

// Waits up to `wait` for a client on the listening socket and accepts it; none when no
// client came in that time (or the wait was interrupted by a signal).
platform::Result<std::optional<AcceptedClient>> accept_client(int listen_fd, std::chrono::milliseconds wait);

// Waits for a client on the listening socket, without a time limit, until one comes or
// `wake` is signalled, and accepts it; none when the wake ended the wait, or when another
// thread took the client first (or it gave up) between the wait and the accept.
platform::Result<std::optional<AcceptedClient>> accept_client(int listen_fd, const platform::WakeFd& wake);

// ---- the spool file, where frames go when the pipe does not take them ----

inline constexpr std::string_view kSpoolFileName = "hook-spool.jsonl";
// A line is appended only while the file is smaller than this.
inline constexpr std::uint64_t kSpoolLimit = 4194304;

// Appends `line` to "hook-spool.jsonl" in `state_dir` (owner-only rules; the file is
// created 0600 when missing, the folder never). The line goes out in one write at the end
// of the file, so the lines of hooks that append at the same time never interleave; a
// write that takes only part of it is not completed by a second write. Fails when the
// file is 4,194,304 bytes or larger ("the spool file is full"), is not a regular file of
// the current user, or lies on a symbolic link (the owner-only errors), and when the
// write is short ("the spool line was cut short").
platform::Status append_to_spool_file(const std::filesystem::path& state_dir, std::string_view line);

// ---- the hook's standard input ----

struct BoundedInput {
  std::string bytes;  // at most the limit
  bool cut = false;   // more bytes followed the limit
};

// Reads `fd` to its end, keeping at most `max_bytes`. When more arrive, the rest is read
// and discarded until the end or for at most `drain`, so that the writer does not meet a
// broken pipe; those bytes are never kept.
platform::Result<BoundedInput> read_bounded(int fd, std::size_t max_bytes, std::chrono::milliseconds drain);

}  // namespace platform::pipe
