#include "platform/tcp_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include "platform/unique_fd.h"
#include "platform/read_file.h"

namespace platform::tcp_owner {
namespace {

std::string_view next_token(std::string_view& line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
  std::string_view tok = line.substr(i, j - i);
  line.remove_prefix(j);
  return tok;
}

template <class T>
bool parse_num(std::string_view s, T& out, int base) {
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// "0100007F:8CC9": the address as the kernel prints its network-order word, the port in
// host order.
bool parse_endpoint(std::string_view s, Endpoint& out) {
  const auto colon = s.find(':');
  if (colon != 8 || s.size() != 13) return false;
  std::uint32_t raw = 0;
  std::uint16_t port = 0;
  if (!parse_num(s.substr(0, 8), raw, 16) || !parse_num(s.substr(9), port, 16)) return false;
  out.address = ntohl(raw);
  out.port = port;
  return true;
}


bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// True when a descriptor of the process behind `pid_dir_fd` links to `want`.
bool holds_socket(int proc_fd, const char* pid, std::string_view want) {
  const std::string fd_dir = std::string(pid) + "/fd";
  const int dfd = ::openat(proc_fd, fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return false;
  }
  bool found = false;
  char target[64];
  while (const dirent* e = ::readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == want) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

enum class DiagStatus { found, not_found, unavailable };

// The kernel's socket diagnostics answer for exactly one connection, without walking the
// whole table as reading /proc/net/tcp does.
DiagStatus diag_row(Endpoint local, Endpoint remote, TcpRow& out) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return DiagStatus::unavailable;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.nlh.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(local.port);
  msg.req.id.idiag_dport = htons(remote.port);
  msg.req.id.idiag_src[0] = htonl(local.address);
  msg.req.id.idiag_dst[0] = htonl(remote.address);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &msg, sizeof msg, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
    return DiagStatus::unavailable;
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, 1000) <= 0) return DiagStatus::unavailable;
  alignas(nlmsghdr) char buf[8192];
  const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return DiagStatus::unavailable;
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  std::size_t left = static_cast<std::size_t>(n);
  for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return DiagStatus::unavailable;
      const auto* err = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h));
      return err->error == -ENOENT ? DiagStatus::not_found : DiagStatus::unavailable;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* d = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    TcpRow row;
    row.state = d->idiag_state;
    row.local = {ntohl(d->id.idiag_src[0]), ntohs(d->id.idiag_sport)};
    row.remote = {ntohl(d->id.idiag_dst[0]), ntohs(d->id.idiag_dport)};
    row.uid = d->idiag_uid;
    row.inode = d->idiag_inode;
    // A lookup may fall back to a listener on the local end: only the exact pair counts.
    if (d->idiag_family != AF_INET || row.local != local || row.remote != remote) return DiagStatus::not_found;
    out = row;
    return DiagStatus::found;
  }
  return DiagStatus::unavailable;
}

}  // namespace

std::vector<TcpRow> parse_table(std::string_view text) {
  std::vector<TcpRow> rows;
  bool first = true;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (std::exchange(first, false)) continue;  // the heading
    TcpRow row;
    std::string_view sl = next_token(line);
    if (sl.empty() || sl.back() != ':') continue;
    if (!parse_endpoint(next_token(line), row.local) || !parse_endpoint(next_token(line), row.remote)) continue;
    if (!parse_num(next_token(line), row.state, 16)) continue;
    next_token(line);  // tx_queue:rx_queue
    next_token(line);  // tr:tm->when
    next_token(line);  // retrnsmt
    if (!parse_num(next_token(line), row.uid, 10)) continue;
    next_token(line);  // timeout
    if (!parse_num(next_token(line), row.inode, 10)) continue;
    rows.push_back(row);
  }
  return rows;
}

std::optional<TcpRow> find_row(const std::vector<TcpRow>& rows, Endpoint local, Endpoint remote) {
  for (const TcpRow& r : rows)
    if (r.local == local && r.remote == remote) return r;
  return std::nullopt;
}

std::vector<std::uint32_t> RecentPeers::pids() const {
  std::lock_guard lock(mu_);
  return pids_;
}

void RecentPeers::remember(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  std::erase(pids_, pid);
  pids_.insert(pids_.begin(), pid);
  if (pids_.size() > capacity_) pids_.resize(capacity_);
}

RecentPeers& recent_peers() {
  static RecentPeers peers;
  return peers;
}

std::optional<std::uint32_t> pid_of_socket(std::uint64_t inode, std::uint32_t excluded_pid,
                                           const std::filesystem::path& proc_root, RecentPeers* recent) {
  if (inode == 0) return std::nullopt;
  UniqueFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return std::nullopt;
  const std::string want = "socket:[" + std::to_string(inode) + "]";
  if (recent) {
    for (const std::uint32_t pid : recent->pids()) {
      if (pid == excluded_pid) continue;
      if (holds_socket(proc.get(), std::to_string(pid).c_str(), want)) {
        recent->remember(pid);
        return pid;
      }
    }
  }
  const int listing = ::dup(proc.get());
  if (listing < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return std::nullopt;
  }
  std::optional<std::uint32_t> found;
  while (const dirent* e = ::readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    std::uint32_t pid = 0;
    if (!parse_num(std::string_view(e->d_name), pid, 10) || pid == excluded_pid) continue;
    if (holds_socket(proc.get(), e->d_name, want)) {
      found = pid;
      break;
    }
  }
  ::closedir(dir);
  if (found && recent) recent->remember(*found);
  return found;
}

std::optional<Owner> connection_owner(const Query& query, const std::filesystem::path& proc_root) {
  std::optional<TcpRow> row;
  TcpRow found;
  const DiagStatus diag =
      proc_root == "/proc" ? diag_row(query.client, query.server, found) : DiagStatus::unavailable;
  if (diag == DiagStatus::found) {
    row = found;
  } else if (diag == DiagStatus::unavailable) {
    auto text = read_file_bounded(proc_root / "net" / "tcp", kMaxTableBytes);
    if (!text) return std::nullopt;
    row = find_row(parse_table(*text), query.client, query.server);
  }
  if (!row) return std::nullopt;
  Owner owner;
  if (row->state != kStateTimeWait && row->inode != 0) owner.uid = row->uid;
  // A socket of another user than the one asked for: its process is not wanted, and
  // finding it would cost a walk of every process.
  if (query.find_pid && owner.uid && (!query.pid_only_for_uid || *query.pid_only_for_uid == *owner.uid))
    owner.pid = pid_of_socket(row->inode, query.excluded_pid, proc_root, query.recent);
  return owner;
}

}  // namespace platform::tcp_owner
