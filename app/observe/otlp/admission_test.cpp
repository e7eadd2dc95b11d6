// Which connections the OTLP listener takes and which make room, and exporters beside
// connections that trickle their heads.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "app/observe/otlp/receiver.h"
#include "app/observe/otlp/serve.h"
#include "app/observe/otlp/test_support.h"
#include "base/clock.h"

namespace otlp {
namespace {

using testing::FakeNeighbours;

// `n` open connections of one kind, waiting since 1000 + their index.
std::vector<OpenConnection> many(std::size_t n, OpenConnection kind) {
  std::vector<OpenConnection> v(n, kind);
  for (std::size_t i = 0; i < n; ++i) v[i].idle_order = 1000 + i;
  return v;
}

TEST(Admission, WhoIsTakenAndWhoMakesRoom) {
  // {own user, started, head whole, answered before, order, idle since}
  const OpenConnection other_new{false, false, false, false, 0};
  const OpenConnection other_head{false, true, false, false, 0};
  const OpenConnection other_body{false, true, true, false, 0};
  const OpenConnection own_new{true, false, false, false, 0};
  const OpenConnection own_head{true, true, false, false, 0};
  const OpenConnection own_kept{true, false, false, true, 0};
  const OpenConnection own_kept_head{true, true, false, true, 0};
  const OpenConnection own_body{true, true, true, false, 0};
  const std::size_t others_share = kMaxOpenConnections - kOwnUserShare;

  struct Case {
    const char* name;
    std::vector<OpenConnection> open;
    // Changes to the open list: index and the connection put there.
    std::vector<std::pair<std::size_t, OpenConnection>> put;
    bool own_arrival;
    bool admit;
    std::optional<std::size_t> shed;
    std::optional<std::int64_t> retry_at = std::nullopt;
  };
  // Every connection of the table is idle since 0 unless it says otherwise.
  constexpr std::int64_t now = 10'000;
  auto since = [](OpenConnection c, std::uint64_t order, std::int64_t idle_since) {
    c.idle_order = order;
    c.idle_since_mono_ms = idle_since;
    return c;
  };
  auto with = [](OpenConnection c, std::uint64_t order) {
    c.idle_order = order;
    return c;
  };
  const Case cases[] = {
      {"below the cap anyone is taken", many(kMaxOpenConnections - 1, own_head), {}, false, true, std::nullopt},
      {"another user within its share", many(others_share - 1, other_head), {}, false, true, std::nullopt},
      {"another user beyond its share makes room among its own",
       many(others_share, other_head), {}, false, true, 0},
      {"another user beyond its share with only whole heads: its oldest body goes",
       many(others_share, other_body), {{5, with(other_body, 10)}}, false, true, 5},
      {"the own user below the cap beside a full share of others", many(others_share, other_head), {}, true, true,
       std::nullopt},
      {"at the cap another user's unfinished head goes before the own user's",
       many(kMaxOpenConnections, own_head), {{200, with(other_head, 5000)}}, true, true, 200},
      {"another user's unfinished head goes before another user's body",
       many(kMaxOpenConnections, own_head), {{3, with(other_body, 1)}, {7, with(other_head, 9000)}}, true, true, 7},
      {"another user's silent connection goes like its unfinished head, the older first",
       many(kMaxOpenConnections, own_head), {{3, with(other_head, 20)}, {7, with(other_new, 10)}}, true, true, 7},
      {"another user's body goes before the own user's unfinished heads",
       many(kMaxOpenConnections, own_head), {{9, with(other_body, 9000)}}, true, true, 9},
      {"the own user's unfinished heads go before its kept-alive exporters",
       many(kMaxOpenConnections, own_kept), {{250, with(own_head, 9000)}}, true, true, 250},
      {"the own user's unfinished heads go before its new connections that sent nothing yet",
       many(kMaxOpenConnections, own_new), {{250, with(own_head, 9000)}}, true, true, 250},
      {"the own user's new connections go before its kept-alive exporters",
       many(kMaxOpenConnections, own_kept), {{250, with(own_new, 9000)}, {9, with(own_kept_head, 1)}}, true, true,
       250},
      {"the own user's kept-alive exporters go, the longest idle first",
       many(kMaxOpenConnections, own_kept), {{0, with(own_body, 1)}, {2, with(own_kept_head, 2)}}, true, true, 2},
      {"the own user's whole heads stay", many(kMaxOpenConnections, own_body), {}, true, false, std::nullopt},
      {"another user at the cap never makes room among the own user's",
       many(kMaxOpenConnections, own_head), {}, false, false, std::nullopt},
      {"another user at the cap makes room among other users'",
       many(kMaxOpenConnections, own_kept), {{100, with(other_head, 9000)}}, false, true, 100},
      // A new connection that sent nothing has its grace.
      {"a new connection in its grace stays; the older one goes",
       many(kMaxOpenConnections, own_body), {{4, since(own_new, 1, now - 1)}, {8, since(own_new, 2, now - 500)}},
       true, true, 8},
      {"with new connections in their grace only, the arrival waits for the first to end",
       many(kMaxOpenConnections, own_body), {{4, since(own_new, 1, now - 100)}, {8, since(own_new, 2, now - 300)}},
       true, false, std::nullopt, now + 200},
      {"a kept-alive exporter is not closed while a new connection is in its grace",
       many(kMaxOpenConnections, own_kept), {{4, since(own_new, 9000, now)}}, true, false, std::nullopt, now + 500},
      {"an unfinished head goes at once beside new connections in their grace",
       many(kMaxOpenConnections, own_body), {{5, since(own_new, 1, now)}, {6, since(own_head, 9000, now)}}, true, true,
       6},
      {"another user's connections have no grace",
       many(kMaxOpenConnections, own_body), {{6, since(other_new, 9000, now)}}, true, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OpenConnection> open = c.open;
    for (const auto& [at, conn] : c.put) open[at] = conn;
    const Admission a = admit_connection(open, c.own_arrival, now);
    EXPECT_EQ(a.admit, c.admit);
    EXPECT_EQ(a.shed, c.shed);
    EXPECT_EQ(a.retry_at_mono_ms, c.retry_at);
  }
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Holds `count` connections that each sent the start of a head and nothing more, from
// another user or the agent's own; one the listener closes is opened again at once.
class HeadHolder {
 public:
  HeadHolder(FakeNeighbours& n, std::uint16_t port, std::size_t count, bool other_user)
      : n_(n), port_(port), other_user_(other_user), conns_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~HeadHolder() {
    stop_.request_stop();
    thread_.join();
  }
  std::size_t reopened() const { return reopened_.load(); }

 private:
  platform::UniqueFd open_one() {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound first, so that the client port is known as another user's before the accept.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return {};
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    if (other_user_) {
      std::lock_guard l(n_.mu);
      n_.other_user_ports.insert(ntohs(a.sin_port));
    }
    a.sin_port = htons(port_);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return {};
    (void)::send(fd.get(), "POST /v1/logs HTTP/1.1\r\nHo", 26, MSG_NOSIGNAL);
    return fd;
  }
  void run() {
    for (auto& c : conns_) c = open_one();
    std::vector<pollfd> polls(conns_.size());
    while (!stop_.stop_requested()) {
      for (std::size_t i = 0; i < conns_.size(); ++i) polls[i] = {conns_[i].get(), POLLIN, 0};
      if (::poll(polls.data(), polls.size(), 20) < 0) continue;
      for (std::size_t i = 0; i < conns_.size(); ++i) {
        if (conns_[i] && !polls[i].revents) continue;
        conns_[i] = open_one();
        ++reopened_;
      }
    }
  }

  FakeNeighbours& n_;
  const std::uint16_t port_;
  const bool other_user_;
  std::vector<platform::UniqueFd> conns_;
  base::StopSignal stop_;
  std::atomic<std::size_t> reopened_{0};
  std::thread thread_;
};

class AdmissionReceiver : public ::testing::Test {
 protected:
  void start(std::shared_ptr<const Ports> ports) {
    Supervisor::Options o;
    o.bind = [](std::uint16_t) { return loopback_bind(0); };
    o.probe = [](std::uint16_t port, int ms) { return loopback_probe(port, ms); };
    sup = std::make_unique<Supervisor>(std::move(ports), std::move(o));
    sup->cycle();
    ASSERT_TRUE(sup->shared());
  }
  std::uint16_t port() { return sup->shared()->port; }

  // The status lines of every answer of `exporters` exporters that each send `exports`
  // exports: every other one on a kept-alive connection, the rest on new connections.
  std::map<std::string, int> export_all(int exporters, int exports) {
    std::mutex mu;
    std::map<std::string, int> answers;
    std::vector<std::thread> threads;
    for (int e = 0; e < exporters; ++e) {
      threads.emplace_back([&, e] {
        platform::UniqueFd kept;
        for (int i = 0; i < exports; ++i) {
          const std::string request = testing::post(port(), "/v1/logs", "application/json",
                                                    testing::api_request_json("req_" + std::to_string(e * 100 + i)));
          std::string answer;
          if (i % 2 == 0) {
            answer = testing::exchange(port(), request);
          } else {
            if (!kept) kept = testing::connect_to(port());
            testing::send_all(kept.get(), request);
            answer = testing::read_answer(kept.get());
          }
          std::lock_guard l(mu);
          ++answers[status_line(answer)];
        }
      });
    }
    for (auto& t : threads) t.join();
    return answers;
  }

  FakeNeighbours n;
  std::unique_ptr<Supervisor> sup;
};

// 300 connections that hold unfinished heads and are opened again as soon as they are
// closed never keep an exporter of the agent's own user out: from another user they stay
// within their share, from the own user they make room before the exporters do.
TEST_F(AdmissionReceiver, ExportersAreAnsweredBesideHeldHeads) {
  for (const bool other_user : {true, false}) {
    SCOPED_TRACE(other_user ? "heads of another user" : "heads of the own user");
    start(n.ports());
    const std::size_t before = n.events().size();
    {
      HeadHolder heads(n, port(), 300, other_user);
      // The listener is full: the holder had heads closed and opened again.
      ASSERT_TRUE(testing::wait_until([&] { return heads.reopened() >= 300; }, 60'000));
      EXPECT_EQ(export_all(16, 6), (std::map<std::string, int>{{"HTTP/1.1 200 OK", 96}}));
    }
    EXPECT_TRUE(testing::wait_until([&] { return n.events().size() == before + 96; }));
    sup.reset();
  }
}

// A head must arrive within the head's time; once it has, the body has the request's.
TEST_F(AdmissionReceiver, AnUnfinishedHeadIsCutAtTheHeadsTimeAndABodyIsNot) {
  n.io_timeout_ms = 120'000;
  auto ports = std::make_shared<Ports>(*n.ports());
  ports->clock = &base::system_clock();  // the deadlines run in real time
  ports->head_timeout_ms = 200;
  ports->first_byte_timeout_ms = 120'000;
  start(ports);
  const std::string body = testing::api_request_json("req_1");
  const std::string request = testing::post(port(), "/v1/logs", "application/json", body);
  const std::size_t head_size = request.size() - body.size();

  auto with_body = testing::connect_to(port());
  testing::send_all(with_body.get(), request.substr(0, head_size + 5));
  auto head_only = testing::connect_to(port());
  testing::send_all(head_only.get(), request.substr(0, head_size - 3));

  const std::string cut = testing::read_to_end(head_only.get(), 60'000);
  EXPECT_TRUE(cut.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << cut;
  // The one with a whole head still waits for the rest of its body, and is answered.
  pollfd pf{with_body.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 0), 0);
  testing::send_all(with_body.get(), request.substr(head_size + 5));
  EXPECT_EQ(status_line(testing::read_answer(with_body.get())), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace otlp
