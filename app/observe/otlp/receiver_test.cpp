#include "app/observe/otlp/receiver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "app/observe/otlp/connection.h"
#include "app/observe/otlp/pb_encoder.h"
#include "app/observe/otlp/serve.h"
#include "app/observe/otlp/test_support.h"
#include "app/agent/services/standing.h"
#include "app/agent/testing/gated_sleeper.h"
#include "core/logging/logging.h"

namespace otlp {
namespace {

using base::Json;
using testing::FakeNeighbours;

std::uint16_t free_port() {
  auto fd = loopback_bind(0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

pb::Span named_span(std::string name) {
  pb::Span s;
  s.name = std::move(name);
  return s;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<logging::CapturingSink>();
    logging::install(sink);
  }
  void TearDown() override {
    sup.reset();
    logging::uninstall();
  }

  // A supervisor whose listener binds an ephemeral port whatever the session names.
  void make(BindOperation bind = nullptr, ProbeOperation probe = nullptr,
            std::shared_ptr<const Ports> ports = nullptr) {
    Supervisor::Options o;
    o.bind = bind ? std::move(bind) : [](std::uint16_t) { return loopback_bind(0); };
    o.probe = probe ? std::move(probe) : [this](std::uint16_t port, int ms) {
      ++probes;
      return probe_ok.load() && loopback_probe(port, ms);
    };
    sup = std::make_unique<Supervisor>(ports ? std::move(ports) : n.ports(), std::move(o));
  }
  std::uint16_t port() { return sup->shared() ? sup->shared()->port : 0; }
  void idle() {
    auto s = sup->shared();
    ASSERT_TRUE(testing::wait_until([&] { return s->in_flight.load() == 0; }));
  }
  std::string post_json(const std::string& body, std::string_view path = "/v1/logs") {
    return testing::exchange(port(), testing::post(port(), path, "application/json", body));
  }

  FakeNeighbours n;
  std::shared_ptr<logging::CapturingSink> sink;
  std::unique_ptr<Supervisor> sup;
  std::atomic<bool> probe_ok{true};
  std::atomic<int> probes{0};
};

TEST_F(ReceiverTest, PostedLogRecordGives200AndOneEvent) {
  make();
  sup->cycle();
  ASSERT_TRUE(sup->shared());
  EXPECT_EQ(sup->running_port(), 40'000);
  const std::string answer = post_json(testing::api_request_json("req_1"));
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n{}");
  idle();
  ASSERT_EQ(n.events().size(), 1u);
  EXPECT_EQ(n.events()[0].event_type, "ai.model_request.completed");
  EXPECT_EQ(n.peer_lookups, 1);
}

TEST_F(ReceiverTest, CurlAnswers) {
  make();
  sup->cycle();
  const std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/v1/logs";
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (std::size_t k = std::fread(buf, 1, sizeof buf, f)) out.append(buf, k);
    ::pclose(f);
    return out;
  };
  std::string out = run("curl -s -i -X POST -H 'Content-Type: application/json' --data '{}' " + url);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
  EXPECT_NE(out.find("Content-Length: 2\r\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\r\n\r\n{}")) << out;
  out = run("curl -s -i -X POST -H 'Origin: http://x' -H 'Content-Type: application/json' --data '{}' " + url);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 403 Forbidden\r\n")) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\nbrowser request")) << out;
  idle();
  EXPECT_EQ(n.peer_lookups, 0);  // "{}" holds no records
}

TEST_F(ReceiverTest, AnswersOfTheConnection) {
  make();
  sup->cycle();
  const std::uint16_t p = port();
  EXPECT_EQ(post_json("{nope"), "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n"
                                "Connection: close\r\n\r\nmalformed OTLP");
  // Metrics are answered and never decoded.
  EXPECT_TRUE(post_json("{nope", "/v1/metrics").starts_with("HTTP/1.1 200 OK"));
  const std::string pb = testing::exchange(
      p, testing::post(p, "/v1/traces", "application/x-protobuf",
                       pb::request({pb::resource_entry(pb::resource({}), {pb::scope({pb::span(named_span("x"))})})})));
  EXPECT_EQ(pb, "HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(testing::exchange(p, "GET /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\n\r\n")
                  .ends_with("\r\n\r\nmethod"));
  idle();
  EXPECT_TRUE(n.events().empty());
  EXPECT_EQ(n.peer_lookups, 1);  // the span only
}

TEST_F(ReceiverTest, GateAndPort) {
  make();
  n.port = 1023;
  sup->cycle();
  EXPECT_FALSE(sup->shared());
  n.port = -1;  // no port
  sup->cycle();
  EXPECT_FALSE(sup->shared());

  n.port = 40'000;
  sup->cycle();
  auto first = sup->shared();
  ASSERT_TRUE(first);
  // Port change: a new listener that reads the saved sums.
  rdl::hourly::HourlyState saved;
  saved.seen.insert("1|x");
  std::ofstream(n.state / kHourlyFile, std::ios::trunc) << rdl::hourly::state_to_json(saved);
  n.port = 40'001;
  sup->cycle();
  ASSERT_TRUE(sup->shared());
  EXPECT_NE(sup->shared(), first);
  EXPECT_TRUE(first->accept_ended.load());
  EXPECT_EQ(sup->running_port(), 40'001);
  EXPECT_EQ(sup->shared()->hourly, saved);

  // Source off while enrolled: stopped, the file stays.
  n.source_on = false;
  sup->cycle();
  EXPECT_FALSE(sup->shared());
  EXPECT_TRUE(std::filesystem::exists(n.state / kHourlyFile));
  n.source_on = true;
  sup->cycle();
  ASSERT_TRUE(sup->shared());
  // Unenrolled: stopped and the file deleted.
  n.enrolled = false;
  sup->cycle();
  EXPECT_FALSE(sup->shared());
  EXPECT_FALSE(std::filesystem::exists(n.state / kHourlyFile));
  EXPECT_TRUE(n.reported().empty());
}

TEST_F(ReceiverTest, PortTakenByAnotherProcessIsReportedOnce) {
  const std::uint16_t taken = free_port();
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto fd = loopback_bind(taken);
    (void)::write(ready[1], fd ? "1" : "0", 1);
    char c;
    (void)::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');

  n.port = taken;
  make(loopback_bind);
  for (int i = 0; i < 3; ++i) sup->cycle();
  EXPECT_FALSE(sup->shared());
  auto reports = n.reported();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "otlp_bind_failed");
  const std::string prefix = "127.0.0.1:" + std::to_string(taken) + ": ";
  EXPECT_TRUE(reports[0].second.starts_with(prefix)) << reports[0].second;
  EXPECT_NE(reports[0].second.find("in use"), std::string::npos) << reports[0].second;
  EXPECT_TRUE(sink->contains("otlp receiver: otlp_bind_failed (" + prefix));

  (void)::write(done[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  sup->cycle();
  ASSERT_TRUE(sup->shared());
  EXPECT_EQ(sup->shared()->port, taken);
  EXPECT_EQ(n.reported().size(), 1u);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(ReceiverTest, RestartOnTheSamePortDespiteTimeWait) {
  const std::uint16_t p = free_port();
  {
    auto l = loopback_bind(p);
    ASSERT_TRUE(l);
    auto client = testing::connect_to(p);
    platform::UniqueFd server(::accept4(l->get(), nullptr, nullptr, SOCK_CLOEXEC));
    server.reset();  // the server closes first: its end waits in TIME_WAIT
    testing::read_to_end(client.get(), 2000);
  }
  EXPECT_TRUE(loopback_bind(p));
}

TEST_F(ReceiverTest, FailedProbesRestartKeepingTheSums) {
  make();
  sup->cycle();
  auto first = sup->shared();
  ASSERT_TRUE(first);
  n.admit = false;
  post_json(testing::api_request_json("req_1"));
  idle();
  ASSERT_EQ(first->hourly.buckets.size(), 1u);

  probe_ok = false;
  sup->cycle();
  EXPECT_EQ(sup->shared(), first);
  EXPECT_TRUE(n.reported().empty());
  sup->cycle();
  ASSERT_NE(sup->shared(), first);
  EXPECT_EQ(sup->shared()->hourly, first->hourly);
  auto reports = n.reported();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "otlp_receiver_unreachable");
  EXPECT_EQ(reports[0].second, "127.0.0.1:" + std::to_string(first->port) + " does not accept connections");
  // The latch holds while the listener keeps failing; a good probe clears it.
  sup->cycle();
  sup->cycle();
  EXPECT_EQ(n.reported().size(), 1u);
  probe_ok = true;
  sup->cycle();
  probe_ok = false;
  sup->cycle();
  sup->cycle();
  EXPECT_EQ(n.reported().size(), 2u);
}

TEST_F(ReceiverTest, RealProbeIsAnOrdinaryConnection) {
  make(nullptr, loopback_probe);
  sup->cycle();
  sup->cycle();
  sup->cycle();
  idle();
  EXPECT_TRUE(n.reported().empty());
  EXPECT_TRUE(n.events().empty());
  EXPECT_EQ(n.peer_lookups, 0);
}

TEST_F(ReceiverTest, EndedAcceptThreadIsReportedAndRestarted) {
  make();
  sup->cycle();
  auto first = sup->shared();
  first->request_stop();
  ASSERT_TRUE(testing::wait_until([&] { return first->accept_ended.load(); }));
  sup->cycle();
  ASSERT_TRUE(sup->shared());
  EXPECT_NE(sup->shared(), first);
  auto reports = n.reported();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (std::pair<std::string, std::string>{
                            "otlp_receiver_down", "the listener thread on 127.0.0.1:" + std::to_string(first->port) +
                                                      " ended"}));
}

// True once the server has closed the connection (at most 10 s of waiting).
bool closed_by_server(int fd) {
  pollfd pf{fd, POLLIN, 0};
  char c;
  return ::poll(&pf, 1, 10'000) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// The status line of an answer.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A neighbour call that blocks until the test opens the gate.
struct Gate {
  base::StopSignal open;
  void pass() { (void)open.wait_for_ms(60'000); }
};

// Whole requests beyond the sixteen being served wait for a worker; only once too many
// wait is the next one answered 503 "busy", and every waiting one is answered in the end.
TEST_F(ReceiverTest, WholeRequestsWaitForAWorkerAndOnlyTooManyAreBusy) {
  n.io_timeout_ms = 60'000;
  Gate gate;
  std::atomic<int> looked_up{0};
  auto ports = std::make_shared<Ports>(*n.ports());
  ports->peer_identity = [&](std::uint32_t, std::uint16_t, std::uint16_t) {
    ++looked_up;
    gate.pass();
    return n.peer;
  };
  make(nullptr, nullptr, ports);
  sup->cycle();
  const std::uint16_t p = port();
  const std::string request = testing::post(p, "/v1/logs", "application/json", testing::api_request_json("req_1"));
  std::vector<platform::UniqueFd> held;
  for (std::size_t i = 0; i < kMaxWorkers + kMaxWaitingRequests; ++i) {
    held.push_back(testing::connect_to(p));
    testing::send_all(held.back().get(), request);
  }
  auto shared = sup->shared();
  // (Not an assertion: the gate must open whatever happens.)
  EXPECT_TRUE(testing::wait_until([&] {
    return looked_up.load() == static_cast<int>(kMaxWorkers) &&
           shared->in_flight.load() == kMaxWorkers + kMaxWaitingRequests;
  }));
  EXPECT_EQ(testing::exchange(p, request), "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                           "Content-Length: 4\r\nConnection: close\r\n\r\nbusy");
  gate.open.request_stop();
  std::map<std::string, std::size_t> answers;
  for (auto& fd : held) ++answers[status_line(testing::read_answer(fd.get()))];
  EXPECT_EQ(answers, (std::map<std::string, std::size_t>{{"HTTP/1.1 200 OK", kMaxWorkers + kMaxWaitingRequests}}));
  idle();
  EXPECT_EQ(n.events().size(), kMaxWorkers + kMaxWaitingRequests);
}

// Idle connections and connections that trickle their heads hold nothing that a whole
// request needs: a good export beside them is answered at once; each slow one is answered
// 408 once its time is up.
TEST_F(ReceiverTest, IdleAndSlowConnectionsNeverHoldUpAGoodExport) {
  n.io_timeout_ms = 5000;  // longer than the pause between two bytes
  auto ports = std::make_shared<Ports>(*n.ports());
  ports->clock = &base::system_clock();  // the deadline runs in real time
  ports->first_byte_timeout_ms = 120'000;  // the idle ones stay for the whole test
  make(nullptr, nullptr, ports);
  sup->cycle();
  const std::uint16_t p = port();

  std::vector<platform::UniqueFd> idlers;
  for (int i = 0; i < 200; ++i) idlers.push_back(testing::connect_to(p));
  // 20 connections that each send one byte of a head every 500 ms.
  const std::string head = "POST /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\n";
  std::vector<platform::UniqueFd> slow;
  for (int i = 0; i < 20; ++i) slow.push_back(testing::connect_to(p));
  base::StopSignal stop_feeding;
  std::thread feeder([&] {
    for (const char c : head) {
      for (auto& fd : slow) (void)::send(fd.get(), &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (stop_feeding.wait_for_ms(500)) return;
    }
  });
  auto shared = sup->shared();
  ASSERT_TRUE(testing::wait_until([&] { return shared->in_flight.load() == 20; }));
  EXPECT_EQ(post_json(testing::api_request_json("req_1")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n{}");

  std::map<std::string, int> answers;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (auto& fd : slow) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    ++answers[status_line(testing::read_to_end(fd.get(), static_cast<int>(std::max<std::int64_t>(left.count(), 0))))];
  }
  stop_feeding.request_stop();
  feeder.join();
  EXPECT_EQ(answers, (std::map<std::string, int>{{"HTTP/1.1 408 Request Timeout", 20}}));
  // The idle ones are still open: the 200 answer did not need any of them to go.
  for (auto& fd : idlers) {
    pollfd pf{fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&pf, 1, 0), 0);
  }
  idle();
  EXPECT_EQ(n.events().size(), 1u);
}

// A connection that is idle the longest makes room for a new one once the listener holds
// as many as it may.
TEST_F(ReceiverTest, TheLongestIdleConnectionMakesRoom) {
  make();
  sup->cycle();
  const std::uint16_t p = port();
  std::vector<platform::UniqueFd> idlers;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) idlers.push_back(testing::connect_to(p));
  // (They had the time a new connection has to send its request.)
  n.clock.advance_ms(kNewConnectionGraceMs);
  EXPECT_TRUE(post_json(testing::api_request_json("req_1")).starts_with("HTTP/1.1 200 OK\r\n"));
  // The first one was closed for it; the last one is still open.
  EXPECT_TRUE(closed_by_server(idlers.front().get()));
  pollfd pf{idlers.back().get(), POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 0), 0);
  idle();
}

// A connection carries the next request when its client lets it persist; the peer of a
// kept connection is looked up once.
TEST_F(ReceiverTest, KeepAliveAsTheClientAsks) {
  make();
  sup->cycle();
  const std::uint16_t p = port();
  struct Case {
    std::string_view version;
    std::string_view headers;
    bool kept;
  };
  const Case cases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.1", "Connection: Keep-Alive, CLOSE\r\n", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: keep-alive\r\n", true},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + std::string(c.headers));
    auto request = [&] {
      std::string r = testing::post(p, "/v1/logs", "application/json",
                                    testing::api_request_json("req_" + std::to_string(++id)), c.headers);
      r.replace(r.find("HTTP/1.1"), 8, c.version);
      return r;
    };
    auto fd = testing::connect_to(p);
    testing::send_all(fd.get(), request());
    const std::string answer = testing::read_answer(fd.get());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find(c.kept ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n"),
              std::string::npos)
        << answer;
    if (!c.kept) {
      EXPECT_TRUE(closed_by_server(fd.get()));
      continue;
    }
    testing::send_all(fd.get(), request());
    EXPECT_TRUE(testing::read_answer(fd.get()).starts_with("HTTP/1.1 200 OK\r\n"));
  }
  idle();
  EXPECT_EQ(n.events().size(), 7u);
  EXPECT_EQ(n.peer_lookups, 5);  // once per connection
}

// Requests sent one after the other without waiting are answered in order; a refusal
// ends the connection.
TEST_F(ReceiverTest, RequestsSentBackToBackAreAnsweredInOrder) {
  make();
  sup->cycle();
  const std::uint16_t p = port();
  const std::string chunked = "POST /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) +
                              "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "2;x=y\r\n{}\r\n0\r\nX-Trailer: 1\r\n\r\n";
  auto fd = testing::connect_to(p);
  testing::send_all(fd.get(), testing::post(p, "/v1/logs", "application/json", testing::api_request_json("req_1")) +
                                  chunked + testing::post(p, "/v1/logs", "application/json", "{nope") +
                                  testing::post(p, "/v1/logs", "application/json", "{}"));
  const std::string answers = testing::read_to_end(fd.get());
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                         "Connection: keep-alive\r\n\r\n{}";
  EXPECT_EQ(answers, ok + ok +
                         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n"
                         "Connection: close\r\n\r\nmalformed OTLP");
  idle();
  EXPECT_EQ(n.events().size(), 1u);
}

// The status line of a JSON export's answer, read without waiting for the close (the
// connection stays open while its records are still being processed).
std::string post_answered(std::uint16_t port, const std::string& body) {
  auto fd = testing::connect_to(port);
  testing::send_all(fd.get(), testing::post(port, "/v1/logs", "application/json", body));
  std::string answer;
  char buf[512];
  while (!answer.ends_with("\r\n\r\n{}")) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    const ssize_t k = ::read(fd.get(), buf, sizeof buf);
    if (k <= 0) break;
    answer.append(buf, static_cast<std::size_t>(k));
  }
  return status_line(answer);
}

TEST_F(ReceiverTest, StopEndsReadsAtOnceAndWaitsForAnsweredRequests) {
  n.io_timeout_ms = 60'000;
  Gate gate;
  std::mutex mu;
  std::vector<std::string> order;
  auto ports = std::make_shared<Ports>(*n.ports());
  ports->emit = [&](rdl::RdlEvent) {
    gate.pass();
    std::lock_guard l(mu);
    order.push_back("emitted");
  };
  make(nullptr, nullptr, ports);
  sup->cycle();
  auto shared = sup->shared();

  auto stalled = testing::connect_to(port());
  testing::send_all(stalled.get(), "POST /v1/logs HTTP/1.1\r\n");
  EXPECT_EQ(post_answered(port(), testing::api_request_json("req_1")), "HTTP/1.1 200 OK");
  ASSERT_TRUE(testing::wait_until([&] { return shared->in_flight.load() == 2; }));

  std::thread stopper([&] {
    sup->stop();
    std::lock_guard l(mu);
    order.push_back("stopped");
  });
  // The stalled read ends with the stop, long before its deadline.
  const std::string answer = testing::read_to_end(stalled.get(), 30'000);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nread")) << answer;
  // The answered request is still being emitted: the stop waits for it.
  ASSERT_TRUE(testing::wait_until([&] { return shared->accept_ended.load(); }));
  gate.open.request_stop();
  stopper.join();
  EXPECT_EQ(order, (std::vector<std::string>{"emitted", "stopped"}));
  EXPECT_EQ(shared->in_flight.load(), 0u);
}

TEST_F(ReceiverTest, RestartKeepsTheSumsOfRequestsInFlight) {
  Gate gate;
  auto ports = std::make_shared<Ports>(*n.ports());
  ports->policy_admits_event = [&](const rdl::RdlEvent&) {
    gate.pass();
    return false;  // to the hourly sums
  };
  make(nullptr, nullptr, ports);
  sup->cycle();
  auto first = sup->shared();
  EXPECT_EQ(post_answered(port(), testing::api_request_json("req_1")), "HTTP/1.1 200 OK");
  ASSERT_TRUE(testing::wait_until([&] { return first->in_flight.load() == 1; }));

  probe_ok = false;
  sup->cycle();  // one failed probe
  std::thread restart([&] { sup->cycle(); });
  ASSERT_TRUE(testing::wait_until([&] { return first->accept_ended.load(); }));
  gate.open.request_stop();  // the request reaches the sums while the old listener stops
  restart.join();
  ASSERT_TRUE(sup->shared());
  ASSERT_NE(sup->shared(), first);
  EXPECT_EQ(sup->shared()->hourly.buckets.size(), 1u);
}

TEST_F(ReceiverTest, HourlyFlushAfterThirtySeconds) {
  make();
  sup->cycle();
  n.admit = false;
  n.verified = true;
  post_json(testing::api_request_json("req_1", "dev@corp.example"));
  post_json(testing::api_request_json("req_1", "dev@corp.example"));  // counted once
  idle();
  n.clock.advance_ms(29'999);
  sup->cycle();
  EXPECT_TRUE(n.events().empty());
  EXPECT_FALSE(std::filesystem::exists(n.state / kHourlyFile));
  n.clock.advance_ms(1);
  sup->cycle();
  auto evs = n.events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event_type, "ai.usage.hourly");
  EXPECT_EQ(evs[0].collector, "otel.receiver");
  EXPECT_EQ(evs[0].account_email_domain, "corp.example");
  EXPECT_TRUE(base::json_equal(*evs[0].source_ref, Json{{"aggregated_from", "otel"}}));
  EXPECT_EQ(evs[0].attributes.at("morvenet.usage.request_count"), 1);
  const std::string file = read_file(n.state / kHourlyFile);
  EXPECT_EQ(rdl::hourly::state_from_json(file), sup->shared()->hourly);
  EXPECT_FALSE(sup->shared()->hourly.buckets.begin()->second.sums.dirty);
  // Nothing changed: nothing flushed, nothing written.
  std::filesystem::remove(n.state / kHourlyFile);
  n.clock.advance_ms(30'000);
  sup->cycle();
  EXPECT_EQ(n.events().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(n.state / kHourlyFile));
}

TEST_F(ReceiverTest, UnreadableHourlyFileGivesAnEmptyStateAndIsReplaced) {
  std::ofstream(n.state / kHourlyFile) << "not json";
  make();
  sup->cycle();
  ASSERT_TRUE(sup->shared());
  EXPECT_TRUE(sup->shared()->hourly.buckets.empty());
  n.admit = false;
  post_json(testing::api_request_json("req_1"));
  idle();
  n.clock.advance_ms(30'000);
  sup->cycle();
  EXPECT_EQ(rdl::hourly::state_from_json(read_file(n.state / kHourlyFile)).buckets.size(), 1u);
}

TEST_F(ReceiverTest, NoListenerAtTheFlushMark) {
  make();
  n.enrolled = false;
  n.clock.advance_ms(30'000);
  sup->cycle();
  n.enrolled = true;
  sup->cycle();  // starts; the timer was reset at the mark
  n.admit = false;
  post_json(testing::api_request_json("req_1"));
  idle();
  n.clock.advance_ms(29'000);
  sup->cycle();
  EXPECT_TRUE(n.events().empty());
}

TEST_F(ReceiverTest, ConnectionsOfAnotherUserAreNotEmitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  auto ports = n.ports();
  auto real = std::make_shared<Ports>(*ports);
  real->peer_identity = identify_peer;
  sup = std::make_unique<Supervisor>(real, Supervisor::Options{[](std::uint16_t) { return loopback_bind(0); }, loopback_probe});
  sup->cycle();
  const std::uint16_t p = port();
  const std::string request = testing::post(p, "/v1/logs", "application/json", testing::api_request_json("req_1"));

  // This process: not found as a process (it is the agent), but of the agent's user.
  EXPECT_TRUE(testing::exchange(p, request).starts_with("HTTP/1.1 200 OK"));
  idle();
  EXPECT_EQ(n.events().size(), 1u);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto fd = testing::connect_to(p);
    testing::send_all(fd.get(), request);
    char buf[256];
    const ssize_t k = ::recv(fd.get(), buf, sizeof buf, 0);
    (void)::write(out[1], buf, k > 0 ? static_cast<std::size_t>(k) : 0);
    ::_exit(0);
  }
  ::close(out[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string answer = testing::read_to_end(out[0], 2000);
  ::close(out[0]);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  idle();
  EXPECT_EQ(n.events().size(), 1u);
}

TEST(RunReceiver, LoopStopsWithTheStopSignal) {
  FakeNeighbours n;
  n.enrolled = false;
  testing_support::GatedSleeper sleeper(&n.clock);
  base::StopSignal stop;
  Supervisor sup(n.ports());
  std::thread t([&] { sup.run(services::ThreadEnv{n.clock, sleeper, stop}); });
  ASSERT_TRUE(sleeper.wait_for_calls(1));
  sleeper.release(2);
  ASSERT_TRUE(sleeper.wait_for_calls(3));
  stop.request_stop();
  t.join();
  EXPECT_EQ(sleeper.calls(), (std::vector<std::int64_t>{5000, 5000, 5000}));
}

// A sleeper whose sleeps end only by a wake or a stop of their signal, never by time: a
// pass after it shows that something woke the loop.
class WakeOnlySleeper final : public base::Sleeper {
 public:
  bool sleep_ms(std::int64_t, base::StopSignal* stop) override {
    calls.fetch_add(1);
    return !stop->wait_for_ms(24 * 3'600'000);
  }
  std::atomic<int> calls{0};
};

TEST(RunReceiver, StandingChangeEndsTheSleepAndTheNextPassStartsTheListener) {
  struct Case {
    const char* name;
    bool during_pass;  // the change comes while the first pass runs, not while it sleeps
  };
  for (const Case c : {Case{"while asleep", false}, Case{"during a pass", true}}) {
    SCOPED_TRACE(c.name);
    FakeNeighbours n;
    n.enrolled = false;
    n.port = free_port();
    std::atomic<int> passes{0};
    auto ports = std::make_shared<Ports>(*n.ports());
    ports->is_enrolled = [&] {
      const bool enrolled = n.enrolled.load();
      if (passes.fetch_add(1) == 0 && c.during_pass) {
        n.enrolled = true;
        services::standing::changed();
      }
      return enrolled;
    };
    Supervisor sup(ports, Supervisor::Options{loopback_bind, loopback_probe});
    WakeOnlySleeper sleeper;
    base::StopSignal stop;
    std::thread t([&] { sup.run(services::ThreadEnv{n.clock, sleeper, stop}); });
    if (!c.during_pass) {
      ASSERT_TRUE(testing::wait_until([&] { return sleeper.calls.load() == 1; }));
      EXPECT_EQ(passes.load(), 1);
      n.enrolled = true;
      services::standing::changed();
    }
    EXPECT_TRUE(testing::wait_until([&] { return sleeper.calls.load() == 2; }));
    EXPECT_EQ(passes.load(), 2);
    const std::uint16_t p = static_cast<std::uint16_t>(n.port.load());
    EXPECT_TRUE(testing::exchange(p, testing::post(p, "/v1/logs", "application/json", "{}"))
                    .starts_with("HTTP/1.1 200 OK"));
    stop.request_stop();
    t.join();
  }
}

}  // namespace
}  // namespace otlp
