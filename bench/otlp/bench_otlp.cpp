// The OTLP receiver: requests per second through the loopback listener (small requests as
// the tools send them, and the largest body), and the time and heap of decoding an 8 MiB
// body with one large resource and many records.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <thread>

#include "app/observe/otlp/connection.h"
#include "app/observe/otlp/decode.h"
#include "app/observe/otlp/http.h"
#include "app/observe/otlp/pb_encoder.h"
#include "app/observe/otlp/receiver.h"
#include "app/observe/otlp/test_support.h"
#include "bench/otlp/processes.h"

// Heap bytes held through operator new, and their high-water mark.
namespace heap {
std::atomic<std::int64_t> live{0}, peak{0};
inline void* take(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::int64_t now = live.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(p))) +
                           static_cast<std::int64_t>(::malloc_usable_size(p));
  std::int64_t old = peak.load();
  while (now > old && !peak.compare_exchange_weak(old, now)) {
  }
  return p;
}
inline void give(void* p) {
  if (!p) return;
  live.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)));
  std::free(p);
}
}  // namespace heap

void* operator new(std::size_t n) { return heap::take(n); }
void* operator new[](std::size_t n) { return heap::take(n); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }

namespace {

namespace pb = otlp::pb;

constexpr std::size_t kBody = 8'388'608;

// 10,000 api_request log records and one resource of 512 attributes that fills the body
// to just under 8 MiB.
std::string large_protobuf_body() {
  std::vector<pb::Msg> records;
  std::size_t records_size = 0;
  for (int i = 0; i < 10'000; ++i) {
    pb::Log l;
    l.time_ns = 1'735'787'045'000'000'000ull + static_cast<std::uint64_t>(i);
    l.body = pb::any_string("claude_code.api_request");
    l.attributes = {pb::kv("request_id", pb::any_string("req_" + std::to_string(i))),
                    pb::kv("model", pb::any_string("claude-sonnet-4")), pb::kv("input_tokens", pb::any_int(10)),
                    pb::kv("output_tokens", pb::any_int(7)), pb::kv("session.id", pb::any_string("s"))};
    records.push_back(pb::log_record(l));
    records_size += records.back().size() + 3;
  }
  const std::size_t per = (kBody - records_size - 64 * 1024) / 512;
  std::vector<pb::Msg> res;
  for (int i = 0; i < 512; ++i)
    res.push_back(pb::kv("resource.attr." + std::to_string(i), pb::any_string(std::string(per, 'r'))));
  return pb::request({pb::resource_entry(pb::resource(res), {pb::scope(records)})});
}

std::string large_json_body() {
  std::string recs;
  for (int i = 0; i < 10'000; ++i) {
    recs += std::string(i ? "," : "") +
            R"({"timeUnixNano":"1735787045000000000","body":{"stringValue":"claude_code.api_request"},)"
            R"("attributes":[{"key":"request_id","value":{"stringValue":"req_)" +
            std::to_string(i) + R"("}},{"key":"input_tokens","value":{"intValue":"10"}}]})";
  }
  const std::size_t per = (kBody - recs.size() - 128 * 1024) / 512;
  std::string attrs;
  for (int i = 0; i < 512; ++i) {
    if (i) attrs += ",";
    attrs += R"({"key":"resource.attr.)" + std::to_string(i) + R"(","value":{"stringValue":")" +
             std::string(per, 'r') + R"("}})";
  }
  return R"({"resourceLogs":[{"resource":{"attributes":[)" + attrs + R"(]},"scopeLogs":[{"logRecords":[)" + recs +
         "]}]}]}";
}

void report_decode(benchmark::State& state, const std::string& body, bool protobuf) {
  std::size_t records = 0;
  std::int64_t peak = 0, kept = 0;
  for (auto _ : state) {
    const std::int64_t before = heap::live.load();
    heap::peak.store(before);
    auto r = rdl::otlp::decode_logs(body, protobuf);
    peak = std::max(peak, heap::peak.load() - before);
    kept = heap::live.load() - before;
    records = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1 << 20);
  state.counters["records"] = static_cast<double>(records);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["records_heap_MiB"] = static_cast<double>(kept) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_DecodeProtobufLargeResource(benchmark::State& state) {
  static const std::string body = large_protobuf_body();
  report_decode(state, body, true);
}
BENCHMARK(BM_DecodeProtobufLargeResource)->Unit(benchmark::kMillisecond);

void BM_DecodeJsonLargeResource(benchmark::State& state) {
  static const std::string body = large_json_body();
  report_decode(state, body, false);
}
BENCHMARK(BM_DecodeJsonLargeResource)->Unit(benchmark::kMillisecond);

// The densest bodies: values of two bytes (protobuf: empty AnyValues in arrays, up to
// 8 MiB) or three (JSON: empty objects, as many as the structure bound admits), the most
// decoded memory per body byte.
void BM_DecodeProtobufDensest(benchmark::State& state) {
  static const std::string body = [] {
    std::vector<pb::Msg> empties(512);
    const pb::Msg attr = pb::kv("a", pb::any_array(empties));
    std::vector<pb::Msg> records;
    std::size_t size = 0;
    while (size < kBody - 64 * 1024) {
      pb::Log l;
      for (int i = 0; i < 8; ++i) l.attributes.push_back(pb::kv("a" + std::to_string(i), pb::any_array(empties)));
      records.push_back(pb::log_record(l));
      size += records.back().size() + 4;
    }
    return pb::request({pb::resource_entry(pb::resource({}), {pb::scope(records)})});
  }();
  report_decode(state, body, true);
}
BENCHMARK(BM_DecodeProtobufDensest)->Unit(benchmark::kMillisecond);

void BM_DecodeJsonDensest(benchmark::State& state) {
  static const std::string body = [] {
    std::string b = R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"attributes":[{"key":"a","value":{"arrayValue":{"values":[{})";
    // As many empty objects as the structure bound admits.
    for (std::size_t i = 0; 2 * i + 16 < rdl::otlp::kMaxJsonStructure; ++i) b += ",{}";
    return b + "]}}}]}]}]}]}";
  }();
  report_decode(state, body, false);
}
BENCHMARK(BM_DecodeJsonDensest)->Unit(benchmark::kMillisecond);

// The whole road of one request: connect, send, answer, decode, map, emit.
struct Listener {
  otlp::testing::FakeNeighbours n;
  std::atomic<std::uint64_t> emitted{0};
  std::unique_ptr<otlp::Supervisor> sup;
  Listener() {
    auto base = n.ports();
    auto ports = std::make_shared<otlp::Ports>(*base);
    ports->emit = [this](rdl::RdlEvent) { emitted.fetch_add(1); };
    ports->peer_identity = otlp::identify_peer;  // the real lookups
    ports->peer_uid = otlp::connection_uid;
    sup = std::make_unique<otlp::Supervisor>(
        ports, otlp::Supervisor::Options{[](std::uint16_t) { return otlp::loopback_bind(0); }, otlp::loopback_probe});
    sup->cycle();
  }
  std::uint16_t port() { return sup->shared()->port; }
  void idle() {
    auto s = sup->shared();
    otlp::testing::wait_until([&] { return s->in_flight.load() == 0; }, 60'000);
  }
};

// Requests sent by an exporter process of its own, beside `idle` idle processes of the same
// user. With `whole`, each request counts once its records are mapped and emitted, not
// only answered.
void run_requests(benchmark::State& state, const std::string& body, std::string_view type, bool whole = false,
                  int idle = 0) {
  bench_otlp::IdleProcesses idlers(idle);
  bench_otlp::Exporter exporter;
  Listener l;
  if (!exporter.start(l.port(), otlp::testing::post(l.port(), "/v1/logs", type, body))) {
    state.SkipWithError("no exporter");
    return;
  }
  for (auto _ : state) {
    if (!exporter.exchange()) state.SkipWithError("not answered 200");
    if (whole) l.idle();
  }
  l.idle();
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["events"] = static_cast<double>(l.emitted.load());
  state.counters["idle_processes"] = static_cast<double>(idlers.size());
}

// Without and with 2,000 idle processes: the cost of a request does not grow with the
// number of processes on the machine.
void BM_RequestSmallJson(benchmark::State& state) {
  run_requests(state, otlp::testing::api_request_json("req_1"), "application/json", false,
               static_cast<int>(state.range(0)));
}
BENCHMARK(BM_RequestSmallJson)->ArgName("idle")->Arg(0)->Arg(2000)->UseRealTime();

void BM_RequestSmallProtobuf(benchmark::State& state) {
  pb::Log l;
  l.time_ns = 1'735'787'045'000'000'000ull;
  l.body = pb::any_string("claude_code.api_request");
  l.attributes = {pb::kv("request_id", pb::any_string("req_1")), pb::kv("model", pb::any_string("claude-sonnet-4"))};
  const std::string body = pb::request(
      {pb::resource_entry(pb::resource({pb::kv("service.name", pb::any_string("claude-code"))}),
                          {pb::scope({pb::log_record(l)})})});
  run_requests(state, body, "application/x-protobuf");
}
BENCHMARK(BM_RequestSmallProtobuf)->UseRealTime();

void BM_RequestLargeProtobuf(benchmark::State& state) {
  static const std::string body = large_protobuf_body();
  run_requests(state, body, "application/x-protobuf", true);
}
BENCHMARK(BM_RequestLargeProtobuf)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of the concurrent runs: a loopback server that reads each request's head and
// Content-Length body and answers 200, one thread per connection, with no checks,
// decoding, peer lookup or mapping (what any HTTP server on this machine costs at least).
class FloorServer {
 public:
  FloorServer() {
    listener_ = std::move(*otlp::loopback_bind(0));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // the listener was shut down
        std::thread(serve, c).detach();
      }
    });
  }
  ~FloorServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  static void serve(int fd) {
    platform::UniqueFd conn(fd);
    std::string buf;
    char tmp[65536];
    for (;;) {
      std::size_t head_end;
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::read(fd, tmp, sizeof tmp);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      const auto cl = buf.find("Content-Length: ");
      const std::size_t length = cl < head_end ? std::stoul(buf.substr(cl + 16)) : 0;
      while (buf.size() < head_end + 4 + length) {
        const ssize_t n = ::read(fd, tmp, sizeof tmp);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      const bool close = buf.substr(0, head_end).find("Connection: close") != std::string::npos;
      buf.erase(0, head_end + 4 + length);
      const std::string answer = rdl::otlp_http::success_response(false, !close);
      if (!otlp::testing::send_all(fd, answer) || close) return;
    }
  }
  platform::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// 1, 4, 8 and 16 exporter processes at once, with and without keep-alive, beside 2,000 idle
// processes of the same user; the floor server on the same clients for comparison.
// `refused` counts every request not answered 200 (none is expected below 16 exporters).
void BM_ConcurrentExporters(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool keep_alive = state.range(1) != 0;
  const bool floor = state.range(2) != 0;
  constexpr std::uint32_t kRunMs = 2000;
  static bench_otlp::IdleProcesses idlers(2000);
  bench_otlp::ExporterGroup group(clients);
  std::optional<Listener> receiver;
  std::optional<FloorServer> floor_server;
  std::uint16_t port;
  if (floor) {
    floor_server.emplace();
    port = floor_server->port();
  } else {
    receiver.emplace();
    port = receiver->port();
  }
  const std::string request = otlp::testing::post(port, "/v1/logs", "application/json",
                                                  otlp::testing::api_request_json("req_1"),
                                                  keep_alive ? "" : "Connection: close\r\n");
  bench_otlp::ExporterGroup::Counts total;
  for (auto _ : state) {
    const auto c = group.run(port, request, keep_alive, kRunMs);
    total.answered += c.answered;
    total.refused += c.refused;
    state.SetIterationTime(kRunMs / 1000.0);
  }
  if (receiver) receiver->idle();
  const double seconds = static_cast<double>(state.iterations()) * kRunMs / 1000.0;
  state.counters["answered_per_s"] = static_cast<double>(total.answered) / seconds;
  state.counters["refused"] = static_cast<double>(total.refused);
  state.counters["idle_processes"] = static_cast<double>(idlers.size());
  state.SetLabel(std::string(floor ? "floor" : "receiver") + (keep_alive ? ", keep-alive" : ", a connection each"));
}
BENCHMARK(BM_ConcurrentExporters)
    ->ArgNames({"exporters", "keep_alive", "floor"})
    ->ArgsProduct({{1, 4, 8, 16}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Wake-ups of the listener's accept thread at rest (no connections), per second: its
// voluntary context switches over the measured time.
std::uint64_t accept_thread_switches() {
  std::uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "otlp-accept") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stoull(line.substr(24));
  }
  return total;
}

void BM_ListenerAtRest(benchmark::State& state) {
  Listener l;
  std::uint64_t woken = 0;
  for (auto _ : state) {
    const std::uint64_t before = accept_thread_switches();
    base::StopSignal never;
    (void)never.wait_for_ms(1000);
    woken += accept_thread_switches() - before;
  }
  state.counters["wakeups_per_s"] = static_cast<double>(woken) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListenerAtRest)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer lookup of one connection: the connection table and the descriptor scan.
void BM_IdentifyPeer(benchmark::State& state) {
  auto listener = otlp::loopback_bind(0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t server_port = ntohs(a.sin_port);
  auto client = otlp::testing::connect_to(server_port);
  ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t client_port = ntohs(a.sin_port);
  if (state.range(0) == 0) {
    for (auto _ : state) benchmark::DoNotOptimize(otlp::identify_peer(0x7f000001, client_port, server_port));
  } else {
    // The user alone (the connection table).
    for (auto _ : state) benchmark::DoNotOptimize(otlp::identify_peer(0x7f000002, client_port, server_port));
  }
}
BENCHMARK(BM_IdentifyPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
