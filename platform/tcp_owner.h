// The owner of a loopback TCP connection: which user and which process hold the client end
// of an IPv4 connection on this machine.
//
// On Linux the connection table is /proc/net/tcp (one row per socket, with its state, both
// ends, the owning user and the socket's inode); the same row is asked of the kernel's
// socket diagnostics first, which answers for one connection without producing the whole
// table. The process is the one whose descriptor table (/proc/<pid>/fd) holds a link to
// "socket:[<inode>]". Processes of other users are
// only visible to root, so for them the process is usually not found while the user is.
//
// Walking every process's descriptors costs in proportion to the processes on the machine,
// so a caller that asks again and again for connections of the same few processes (an
// exporter opens its next connection from the same process) keeps the last owners found in
// a `RecentPeers` list and has them looked at first; each is verified to hold the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::tcp_owner {

// Largest connection table read (bytes); a larger one gives not found.
inline constexpr std::size_t kMaxTableBytes = 67'108'864;

inline constexpr std::uint32_t kLoopback = 0x7f00'0001;  // 127.0.0.1, host byte order
inline constexpr std::uint8_t kStateTimeWait = 0x06;

struct Endpoint {
  std::uint32_t address = 0;  // IPv4, host byte order
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct TcpRow {
  std::uint8_t state = 0;
  Endpoint local;
  Endpoint remote;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

// The rows of a /proc/net/tcp text (its heading line skipped; a line that does not read
// is skipped).
std::vector<TcpRow> parse_table(std::string_view text);

// The first row whose local end is `local` and whose remote end is `remote`.
std::optional<TcpRow> find_row(const std::vector<TcpRow>& rows, Endpoint local, Endpoint remote);

struct Owner {
  // The socket's user; none when the table no longer ties the connection to a socket
  // (TIME_WAIT, or a socket without inode).
  std::optional<std::uint32_t> uid;
  // A process holding the socket other than the excluded one; none when not found.
  std::optional<std::uint32_t> pid;
};

// The processes that owned the sockets asked for lately, most recent first, at most
// `capacity` of them; safe from any thread.
class RecentPeers {
 public:
  static constexpr std::size_t kCapacity = 16;
  explicit RecentPeers(std::size_t capacity = kCapacity) : capacity_(capacity) {}
  RecentPeers(const RecentPeers&) = delete;
  RecentPeers& operator=(const RecentPeers&) = delete;

  std::vector<std::uint32_t> pids() const;
  // Puts `pid` first; the least recent beyond the capacity is forgotten.
  void remember(std::uint32_t pid);

 private:
  mutable std::mutex mu_;
  const std::size_t capacity_;
  std::vector<std::uint32_t> pids_;
};

// The process-wide list of the agent's loopback peers.
RecentPeers& recent_peers();

struct Query {
  Endpoint client;  // the end whose owner is wanted (the row's local end)
  Endpoint server;
  // Process id never answered (0: none). The pid is looked for only when `find_pid`.
  std::uint32_t excluded_pid = 0;
  bool find_pid = true;
  // When set, the pid is looked for only when the socket belongs to this user.
  std::optional<std::uint32_t> pid_only_for_uid;
  // Looked at before the whole process list, and told the owner found (none: the whole
  // list only).
  RecentPeers* recent = nullptr;
};

// The owner of the connection, or none when the table has no such connection (or cannot
// be read). `proc_root` is "/proc" but for tests; another root reads its net/tcp file
// only.
std::optional<Owner> connection_owner(const Query& query, const std::filesystem::path& proc_root = "/proc");

// A process other than `excluded_pid` whose descriptors include the socket `inode`: the
// first of `recent` that holds it, else the first in the order of `proc_root`'s listing
// (which `recent` then remembers).
std::optional<std::uint32_t> pid_of_socket(std::uint64_t inode, std::uint32_t excluded_pid,
                                           const std::filesystem::path& proc_root = "/proc",
                                           RecentPeers* recent = nullptr);

}  // namespace platform::tcp_owner
