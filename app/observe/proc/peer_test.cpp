#include "app/observe/proc/peer.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace proc {
namespace {

// A cache over a fake clock, stamps and signers, counting the signer reads.
struct Rig {
  base::FakeClock clock;
  std::map<std::string, FileStamp> stamps;
  std::map<std::string, std::string> signers;
  int reads = 0;
  VerdictCache cache{ports()};
  FileInfoPorts ports() {
    FileInfoPorts p;
    p.accepted_names = [](std::string_view slug) {
      return slug == "claude-code" ? std::vector<std::string>{"Anthropic, PBC"} : std::vector<std::string>{};
    };
    p.stamp = [this](const std::string& path) -> std::optional<FileStamp> {
      auto it = stamps.find(path);
      return it == stamps.end() ? std::nullopt : std::optional(it->second);
    };
    p.signer = [this](const std::string& path) -> std::optional<std::string> {
      ++reads;
      auto it = signers.find(path);
      return it == signers.end() ? std::nullopt : std::optional(it->second);
    };
    p.clock = &clock;
    return p;
  }
  bool check(const std::string& path, std::string_view slug = "claude-code") {
    return cache.process_file_info(PeerIdentity{path, 1}, slug);
  }
};

TEST(ProcessFileInfo, Verdicts) {
  Rig rig;
  rig.signers["/opt/claude"] = "  Anthropic, PBC ";
  rig.signers["/opt/other"] = "Someone";
  EXPECT_TRUE(rig.check("/opt/claude"));
  EXPECT_FALSE(rig.check("/opt/other"));
  EXPECT_FALSE(rig.check("/opt/unsigned"));
  EXPECT_FALSE(rig.check("/opt/claude", "no-such-slug")) << "no accepted names";
  EXPECT_FALSE(rig.cache.process_file_info(PeerIdentity{std::nullopt, 5}, "claude-code")) << "no image";
  EXPECT_EQ(rig.reads, 3);
}

TEST(ProcessFileInfo, CachedFor599SecondsWhileTheStampHolds) {
  struct Case {
    const char* name;
    std::int64_t after_ms;
    bool new_stamp;
    int reads;
  };
  const Case cases[] = {
      {"599 s later: a hit", 599'000, false, 1},
      {"600 s later: a miss", 600'000, false, 2},
      {"a new stamp: a miss", 1'000, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.stamps["/opt/claude"] = FileStamp{1, 2, 3, 4};
    rig.signers["/opt/claude"] = "Anthropic, PBC";
    EXPECT_TRUE(rig.check("/opt/claude"));
    rig.clock.advance_ms(c.after_ms);
    if (c.new_stamp) rig.stamps["/opt/claude"].modified_ns = 5;
    EXPECT_TRUE(rig.check("/opt/claude"));
    EXPECT_EQ(rig.reads, c.reads);
  }
}

TEST(ProcessFileInfo, ANewKeyEmptiesAFullCacheAReplacedOneDoesNot) {
  Rig rig;
  for (std::size_t i = 0; i < kVerdictCacheLimit; ++i) rig.check("/bin/p" + std::to_string(i));
  EXPECT_EQ(rig.cache.size(), 256u);
  rig.clock.advance_ms(600'000);
  rig.check("/bin/p0");  // expired: stored again under the same key
  EXPECT_EQ(rig.cache.size(), 256u);
  rig.check("/bin/new");
  EXPECT_EQ(rig.cache.size(), 1u);
}

TEST(FileStamp, ChangesWhenTheFileIsReplaced) {
  char tmpl[] = "/tmp/tarvik-stamp-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string path = tmpl;
  const auto before = file_stamp(path);
  ASSERT_TRUE(before);
  const std::string replacement = path + ".new";
  std::ofstream(replacement) << "other";
  ASSERT_EQ(::rename(replacement.c_str(), path.c_str()), 0);
  const auto after = file_stamp(path);
  ASSERT_TRUE(after);
  EXPECT_NE(*before, *after);
  ::unlink(path.c_str());
  EXPECT_FALSE(file_stamp(path));
}

TEST(PeerProcessIdentity, FindsTheProcessOfALoopbackConnection) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t server_port = ntohs(addr.sin_port);
  // The client end is held by a child, so the agent's own exclusion does not hide it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    sockaddr_in mine{};
    socklen_t l = sizeof mine;
    ::getsockname(c, reinterpret_cast<sockaddr*>(&mine), &l);
    const std::uint16_t port = ntohs(mine.sin_port);
    (void)!::write(ready[1], &port, sizeof port);
    ::pause();
    ::_exit(0);
  }
  std::uint16_t client_port = 0;
  ASSERT_EQ(::read(ready[0], &client_port, sizeof client_port), static_cast<ssize_t>(sizeof client_port));
  const PeerIdentity id = peer_process_identity(client_port, server_port);
  EXPECT_EQ(id.pid, static_cast<std::uint32_t>(child));
  EXPECT_TRUE(id.image_path.has_value());
  EXPECT_EQ(peer_process_identity(1, server_port), PeerIdentity{}) << "no such connection";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(server);
}

}  // namespace
}  // namespace proc
