#include "platform/tcp_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>

namespace platform::tcp_owner {
namespace {

namespace fs = std::filesystem;

Query query(Endpoint client, Endpoint server) {
  Query q;
  q.client = client;
  q.server = server;
  return q;
}

// Rows as the kernel writes them: little-endian address words, host-order ports.
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:10E1 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0 100 0 0 10 0\n"
    "   1: 0100007F:A001 0100007F:10E1 01 00000000:00000000 00:00000000 00000000  1000        0 222 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:10E1 0100007F:A001 01 00000000:00000000 00:00000000 00000000     0        0 333 1 0 20 4 30 10 -1\n"
    "   3: 0200007F:A002 0100007F:10E1 01 00000000:00000000 00:00000000 00000000 65534        0 444 1 0 20 4 30 10 -1\n"
    "   4: 0100007F:A003 0100007F:10E1 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n"
    "   5: garbage line\n";

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tcp-owner-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "net");
    std::ofstream(root / "net" / "tcp") << kTable;
    add_process(10, {"pipe:[9]", "socket:[111]"});
    add_process(20, {"socket:[222]"});
    add_process(30, {"socket:[222]", "/dev/null"});
    fs::create_directories(root / "self");
  }
  void TearDown() override { fs::remove_all(root); }
  void add_process(int pid, std::vector<std::string> links) {
    const fs::path fd = root / std::to_string(pid) / "fd";
    fs::create_directories(fd);
    int n = 0;
    for (const std::string& l : links) fs::create_symlink(l, fd / std::to_string(n++));
  }
  fs::path root;
};

TEST(TcpTable, ParsesRows) {
  auto rows = parse_table(kTable);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].local, (Endpoint{kLoopback, 0xA001}));
  EXPECT_EQ(rows[1].remote, (Endpoint{kLoopback, 0x10E1}));
  EXPECT_EQ(rows[1].state, 1);
  EXPECT_EQ(rows[1].uid, 1000u);
  EXPECT_EQ(rows[1].inode, 222u);
  EXPECT_EQ(rows[3].local.address, 0x7f000002u);
  EXPECT_EQ(rows[4].state, kStateTimeWait);

  auto r = find_row(rows, {kLoopback, 0xA001}, {kLoopback, 0x10E1});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->inode, 222u);
  EXPECT_FALSE(find_row(rows, {kLoopback, 0xA001}, {kLoopback, 0x10E2}));
  EXPECT_TRUE(parse_table("").empty());
}

TEST_F(FakeProc, OwnerOfTheClientEnd) {
  Query q = query({kLoopback, 0xA001}, {kLoopback, 0x10E1});
  auto o = connection_owner(q, root);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->uid, 1000u);
  ASSERT_TRUE(o->pid == 20u || o->pid == 30u);
  // Another holder of the same socket when the first is excluded; none when only it holds it.
  q.excluded_pid = *o->pid;
  EXPECT_EQ(connection_owner(q, root)->pid, *o->pid == 20u ? 30u : 20u);
  EXPECT_EQ(pid_of_socket(111, 10, root), std::nullopt);
  EXPECT_EQ(pid_of_socket(111, 0, root), 10u);
  EXPECT_EQ(pid_of_socket(0, 0, root), std::nullopt);
  // The user alone when the process is not wanted.
  q.find_pid = false;
  o = connection_owner(q, root);
  EXPECT_EQ(o->uid, 1000u);
  EXPECT_FALSE(o->pid);
}

TEST_F(FakeProc, OtherAddressesTimeWaitAndMissingRows) {
  auto o = connection_owner(query({0x7f000002, 0xA002}, {kLoopback, 0x10E1}), root);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->uid, 65534u);
  EXPECT_FALSE(o->pid);  // no process of ours holds it
  o = connection_owner(query({kLoopback, 0xA003}, {kLoopback, 0x10E1}), root);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->uid);
  EXPECT_FALSE(o->pid);
  EXPECT_FALSE(connection_owner(query({kLoopback, 0xBEEF}, {kLoopback, 0x10E1}), root));
  EXPECT_FALSE(connection_owner(query({kLoopback, 0xA001}, {kLoopback, 0x10E1}), root / "missing"));
}

TEST(TcpTable, TheSystemTableHoldsOurListener) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::ifstream in("/proc/net/tcp");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto row = find_row(parse_table(text), {kLoopback, ntohs(a.sin_port)}, {0, 0});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, 0x0A);
  EXPECT_EQ(row->uid, static_cast<std::uint32_t>(::geteuid()));
  EXPECT_NE(row->inode, 0u);
  EXPECT_EQ(pid_of_socket(row->inode, 0), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(pid_of_socket(row->inode, static_cast<std::uint32_t>(::getpid())), std::nullopt);
  ::close(fd);
}


TEST_F(FakeProc, RecentPeersAreLookedAtFirstAndVerified) {
  // Socket 222 is held by 20 and 30, socket 111 by 10 alone.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> remembered;  // in order, the last the most recent
    std::uint64_t inode;
    std::uint32_t excluded;
    std::vector<std::uint32_t> answers;  // any of these; empty: not found
    std::vector<std::uint32_t> after;    // the list afterwards, from its front; empty: the answer first
  };
  const Case cases[] = {
      {"a recent holder is answered whatever the listing's order", {30}, 222, 0, {30}, {30}},
      {"the other recent holder", {20}, 222, 0, {20}, {20}},
      {"the most recent holder first", {20, 30}, 222, 0, {30}, {30, 20}},
      {"a recent process that does not hold it is passed over", {10}, 222, 0, {20, 30}, {}},
      {"a recent process that is gone is passed over", {99}, 222, 0, {20, 30}, {}},
      {"the excluded process is not answered from the list", {30}, 222, 30, {20}, {20, 30}},
      {"a socket nobody holds leaves the list as it was", {10}, 555, 0, {}, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecentPeers recent;
    for (std::uint32_t pid : c.remembered) recent.remember(pid);
    const auto pid = pid_of_socket(c.inode, c.excluded, root, &recent);
    if (c.answers.empty()) {
      EXPECT_EQ(pid, std::nullopt);
    } else {
      ASSERT_TRUE(pid);
      EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), *pid), c.answers.end()) << *pid;
    }
    const auto list = recent.pids();
    if (c.after.empty()) {
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(list.front(), *pid);
      EXPECT_EQ(list.size(), c.remembered.size() + 1);  // the one passed over is kept
    } else {
      EXPECT_EQ(list, c.after);
    }
  }
}

TEST(RecentPeersList, KeepsTheMostRecentWithinItsCapacity) {
  RecentPeers recent(3);
  for (std::uint32_t pid : {1u, 2u, 3u, 4u}) recent.remember(pid);
  EXPECT_EQ(recent.pids(), (std::vector<std::uint32_t>{4, 3, 2}));
  recent.remember(2);  // moved to the front, not listed twice
  EXPECT_EQ(recent.pids(), (std::vector<std::uint32_t>{2, 4, 3}));
  RecentPeers bounded;
  for (std::uint32_t pid = 1; pid <= 100; ++pid) bounded.remember(pid);
  EXPECT_EQ(bounded.pids().size(), RecentPeers::kCapacity);
  EXPECT_EQ(bounded.pids().front(), 100u);
}

TEST_F(FakeProc, ProcessIsLookedForOnlyBehindTheWantedUser) {
  // Socket 222 belongs to uid 1000.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> only_for;
    bool pid_found;
  };
  for (const Case& c : {Case{"any user", std::nullopt, true}, Case{"the socket's user", 1000u, true},
                        Case{"another user", 0u, false}}) {
    SCOPED_TRACE(c.name);
    RecentPeers recent;
    Query q = query({kLoopback, 0xA001}, {kLoopback, 0x10E1});
    q.pid_only_for_uid = c.only_for;
    q.recent = &recent;
    auto o = connection_owner(q, root);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->uid, 1000u);
    EXPECT_EQ(o->pid.has_value(), c.pid_found);
    EXPECT_EQ(recent.pids().size(), c.pid_found ? 1u : 0u);
  }
}

// Real processes: each of two children holds the client end of its own connection to our
// listener. The one found first is remembered, and is passed over for the other's
// connection.
TEST(TcpOwnerProcesses, RecentPeerIsVerifiedAgainstTheSystem) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t server_port = ntohs(a.sin_port);

  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  struct Child {
    pid_t pid;
    std::uint16_t port;
    int server_end;
  };
  auto start_child = [&]() -> Child {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(hold[1]);
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) ::_exit(1);
      char x;
      (void)::read(hold[0], &x, 1);  // until the test closes the pipe
      ::_exit(0);
    }
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    return Child{pid, ntohs(peer.sin_port), s};
  };
  const Child first = start_child();
  const Child second = start_child();
  ASSERT_GE(first.server_end, 0);
  ASSERT_GE(second.server_end, 0);

  RecentPeers recent;
  auto owner_of = [&](const Child& c) {
    Query q = query({kLoopback, c.port}, {kLoopback, server_port});
    q.excluded_pid = static_cast<std::uint32_t>(::getpid());
    q.pid_only_for_uid = static_cast<std::uint32_t>(::geteuid());
    q.recent = &recent;
    auto o = connection_owner(q);
    return o && o->pid ? static_cast<pid_t>(*o->pid) : pid_t{-1};
  };
  EXPECT_EQ(owner_of(first), first.pid);
  EXPECT_EQ(owner_of(second), second.pid);
  EXPECT_EQ(owner_of(first), first.pid);
  EXPECT_EQ(recent.pids(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(first.pid),
                                                       static_cast<std::uint32_t>(second.pid)}));

  ::close(hold[0]);
  ::close(hold[1]);
  for (const Child& c : {first, second}) {
    ::waitpid(c.pid, nullptr, 0);
    ::close(c.server_end);
  }
  ::close(listener);
}

}  // namespace
}  // namespace platform::tcp_owner
