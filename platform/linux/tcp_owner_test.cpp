#include "platform/tcp_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace platform::tcp_owner {
namespace {

namespace fs = std::filesystem;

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
  Query q{{kLoopback, 0xA001}, {kLoopback, 0x10E1}, 0, true};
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
  auto o = connection_owner({{0x7f000002, 0xA002}, {kLoopback, 0x10E1}, 0, true}, root);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->uid, 65534u);
  EXPECT_FALSE(o->pid);  // no process of ours holds it
  o = connection_owner({{kLoopback, 0xA003}, {kLoopback, 0x10E1}, 0, true}, root);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->uid);
  EXPECT_FALSE(o->pid);
  EXPECT_FALSE(connection_owner({{kLoopback, 0xBEEF}, {kLoopback, 0x10E1}, 0, true}, root));
  EXPECT_FALSE(connection_owner({{kLoopback, 0xA001}, {kLoopback, 0x10E1}, 0, true}, root / "missing"));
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

}  // namespace
}  // namespace platform::tcp_owner
