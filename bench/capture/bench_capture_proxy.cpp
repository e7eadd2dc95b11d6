// The capture proxy's cost on an agent's requests, against the same requests made
// directly to the host (the Node.js test host of cli/capture/testdata on loopback, which
// speaks HTTP/1.1 and HTTP/2): per request over one warm connection, curl's own timing of
// each transfer, p50 and p99, for a small GET, a 4 MiB answer and a 4 MiB upload; then a
// 64 MiB answer in 1 KiB server-sent events fetched by curl and by Node.js, each over
// HTTP/1.1 and HTTP/2, direct against through the proxy, with the proxy's CPU time per
// 64 MiB (this process's, while only the proxy works in it). Before them, a new
// connection and its first request, direct against proxied.
//   bench_capture_proxy [small-requests [large-requests] | --streams]
// With --streams only the event streams are measured.
//
// The memory mode measures this process's resident set instead, with the heap in use, while
// only the proxy works in it: idle after its first request, then after each 1,000 of
// `exchanges` (rounds of 500 on six curl connections at once, HTTP/1.1 and HTTP/2 in
// turn: 488 small GETs, 6 answers of 4 MiB in 1 KiB events and 6 uploads of a 4 MiB JSON
// conversation) while one more connection stays open throughout, as an agent keeps its
// own; then once every connection has ended, the peak and what the run recorded.
//   bench_capture_proxy memory [exchanges]
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/capture/capture_proxy.h"
#include "cli/proxy/proxy_testing.h"

namespace {

namespace fs = std::filesystem;
using proxy::testing::Child;

struct Figures {
  double p50 = 0;
  double p99 = 0;
};

Figures figures(std::vector<double> times) {
  if (times.empty()) return {};
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]; };
  return {at(0.5) * 1e6, at(0.99) * 1e6};
}

// Each transfer's total time in seconds, from one curl run over one connection. The
// first transfer (connection set-up) is left out.
std::vector<double> timings(const std::vector<std::string>& curl_args) {
  std::string command = "curl -s -o /dev/null -w '%{stderr}%{time_total}\\n'";
  for (const auto& a : curl_args) command += " '" + a + "'";
  command += " 2>&1 >/dev/null";
  const std::string out = proxy::testing::run_output({"sh", "-c", command});
  std::vector<double> times;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) times.push_back(std::strtod(line.c_str(), nullptr));
  if (!times.empty()) times.erase(times.begin());
  return times;
}

// The total time in seconds of one curl run of one transfer on a new connection.
double new_connection(const std::vector<std::string>& curl_args) {
  std::string command = "curl -s -o /dev/null -w '%{time_total}\\n'";
  for (const auto& a : curl_args) command += " '" + a + "'";
  return std::strtod(proxy::testing::run_output({"sh", "-c", command}).c_str(), nullptr);
}

// CPU seconds this process has used so far.
double own_cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// One fetch by an outside client printing "<bytes> <seconds> …": its MiB/s and the CPU this
// process spent meanwhile.
std::pair<double, double> fetch(const std::vector<std::string>& argv) {
  const double cpu = own_cpu();
  const std::string out = proxy::testing::run_output(argv);
  const double spent = own_cpu() - cpu;
  std::istringstream in(out);
  double bytes = 0, seconds = 0;
  if (!(in >> bytes >> seconds) || seconds <= 0) return {0, spent};
  return {bytes / (1 << 20) / seconds, spent};
}

// A field of this process's /proc status ("VmRSS", "VmHWM") in MiB.
double own_status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

// The heap's blocks in use, in MiB.
double heap_in_use_mib() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
}

// Writes an agent's request of about 4 MiB to `path`: a JSON conversation of 2,000
// messages, a message at a time (the bench holds none of it).
void write_conversation(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << R"({"model":"bench-model","max_tokens":1024,"stream":true,"messages":[)";
  for (int i = 0; i < 2000; ++i) {
    out << (i > 0 ? "," : "") << R"({"role":")" << (i % 2 == 0 ? "user" : "assistant")
        << R"(","content":[{"type":"text","text":")" << std::string(2048, static_cast<char>('a' + i % 26))
        << R"("}]})";
  }
  out << "]}";
}

// The memory mode: see the top of the file.
int memory_mode(int exchanges, const std::string& origin, const std::filesystem::path& dir) {
  write_conversation(dir / "request.json");
  const double before_proxy = own_status_mib("VmRSS");
  auto proxy = capture::start_capture_proxy();
  if (!proxy) {
    std::fprintf(stderr, "%s\n", proxy.error().message.c_str());
    return 1;
  }
  proxy::testing::write_text(dir / "capture-ca.pem", proxy->state->ca.cert_pem);
  const std::vector<std::string> proxied = {"curl", "-s", "-o", "/dev/null", "--cacert",
                                            (dir / "capture-ca.pem").string(), "--proxy",
                                            "http://127.0.0.1:" + std::to_string(proxy->port)};
  // One curl run: `n` requests over one connection, each sending `upload` as JSON when given.
  auto run = [&](const char* protocol, const std::string& path, int n, const char* upload) {
    std::vector<std::string> argv = proxied;
    argv.push_back(protocol);
    if (upload != nullptr) {
      argv.insert(argv.end(), {"-H", "content-type: application/json", "--data-binary", "@" + (dir / upload).string()});
    }
    argv.push_back(origin + path + (path.find('?') == std::string::npos ? "?" : "&") + "i=[1-" + std::to_string(n) +
                   "]");
    proxy::testing::run_output(argv);
  };
  // A round of 500 exchanges on six connections at once: four of 122 small GETs, one of 6
  // answers of 4 MiB in 1 KiB events, one of 6 uploads of the 4 MiB conversation.
  constexpr int kRound = 500;
  // Idle once its threads are up and it has served one request (its TLS configurations
  // loaded, the host's leaf issued).
  run("--http1.1", "/hello", 1, nullptr);
  const double idle = own_status_mib("VmRSS");
  std::printf("capture proxy resident set: before it started %.1f MiB; idle after its first request %.1f MiB "
              "(heap in use %.1f MiB)\n",
              before_proxy, idle, heap_in_use_mib());
  // The connection held open: a slow event stream, one event a second.
  std::vector<std::string> slow = proxied;
  slow.push_back(origin + "/paced?n=1000000&ms=1000");
  Child held(slow);
  int done = 0;
  for (int round = 0; done < exchanges; ++round) {
    const char* protocol = round % 2 == 0 ? "--http1.1" : "--http2";
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) clients.emplace_back([&] { run(protocol, "/hello", 122, nullptr); });
    clients.emplace_back([&] { run(protocol, "/events?batch=64&total=4194304", 6, nullptr); });
    clients.emplace_back([&] { run(protocol, "/echo", 6, "request.json"); });
    for (auto& c : clients) c.join();
    done += kRound;
    if (done % 1000 == 0 || done >= exchanges)
      std::printf("after %5d exchanges, a connection open: resident %.1f MiB (heap in use %.1f MiB)\n", done,
                  own_status_mib("VmRSS"), heap_in_use_mib());
  }
  kill(held.pid(), SIGTERM);
  held.wait_exit();
  for (int i = 0; i < 1000 && proxy->state->in_progress.load() > 0; ++i) ::usleep(10'000);
  std::printf("once every connection has ended: resident %.1f MiB (heap in use %.1f MiB)\n", own_status_mib("VmRSS"),
              heap_in_use_mib());
  std::printf("peak resident %.1f MiB\n", own_status_mib("VmHWM"));
  auto doc = capture::stop_and_collect(std::move(*proxy), "", "linux x86_64", "2024-01-01");
  std::size_t recorded = 0;
  for (const auto& c : doc.connections) recorded += c.exchanges.size();
  std::printf("recorded %zu connections and %zu exchanges of %d\n", doc.connections.size(), recorded, done + 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool memory = argc > 1 && std::string_view(argv[1]) == "memory";
  const bool streams_only = argc > 1 && std::string_view(argv[1]) == "--streams";
  const int small = argc > 1 && !memory && !streams_only ? std::atoi(argv[1]) : 300;
  const int large = argc > 2 && !streams_only ? std::atoi(argv[2]) : 30;
  const fs::path dir = fs::temp_directory_path() / ("bench-capture-proxy-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  proxy::testing::TestCa root("Bench Root");
  const auto leaf = root.leaf({"IP:127.0.0.1"});
  proxy::testing::write_text(dir / "roots.pem", root.cert_pem());
  proxy::testing::write_text(dir / "host.pem", leaf.cert_pem);
  proxy::testing::write_text(dir / "host.key", leaf.key_pem);
  proxy::testing::write_text(dir / "upload.bin", std::string(4 << 20, 'u'));
  ::setenv("SSL_CERT_FILE", (dir / "roots.pem").c_str(), 1);

  Child host({"node", std::string(TARVIK_SOURCE_DIR) + "/cli/capture/testdata/upstream.js", (dir / "host.pem").string(),
              (dir / "host.key").string(), "h2"});
  const auto port_line = host.line();
  if (!port_line || !port_line->starts_with("port ")) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  const std::string origin = "https://127.0.0.1:" + port_line->substr(5);
  // The host's line per request is not read further; keep it from filling its pipe.
  std::thread drain([&host] {
    while (host.line(3600)) {
    }
  });
  struct Join {
    Child& host;
    std::thread& drain;
    ~Join() {
      kill(host.pid(), SIGTERM);
      drain.join();
    }
  } join{host, drain};
  if (memory) {
    const int code = memory_mode(argc > 2 ? std::atoi(argv[2]) : 10000, origin, dir);
    fs::remove_all(dir);
    return code;
  }
  auto proxy = capture::start_capture_proxy();
  if (!proxy) {
    std::fprintf(stderr, "%s\n", proxy.error().message.c_str());
    return 1;
  }
  proxy::testing::write_text(dir / "capture-ca.pem", proxy->state->ca.cert_pem);
  const std::vector<std::string> direct = {"--cacert", (dir / "roots.pem").string()};
  const std::vector<std::string> proxied = {"--cacert", (dir / "capture-ca.pem").string(), "--proxy",
                                            "http://127.0.0.1:" + std::to_string(proxy->port)};

  if (!streams_only) {
    // A new connection (for the proxy: CONNECT, both handshakes) and its first request,
    // direct and proxied runs taken in turn.
    for (const char* protocol : {"--http1.1", "--http2"}) {
      std::vector<double> d, p;
      for (int i = 0; i < 30; ++i) {
        auto with = [&](std::vector<std::string> side) {
          side.push_back(protocol);
          side.push_back(origin + "/hello");
          return side;
        };
        d.push_back(new_connection(with(direct)));
        p.push_back(new_connection(with(proxied)));
      }
      const Figures fd = figures(std::move(d));
      const Figures fp = figures(std::move(p));
      std::printf("new %s connection and first request (p50 of 30): direct %.0f us; proxied %.0f us; added %.0f us\n",
                  protocol + 2, fd.p50, fp.p50, fp.p50 - fd.p50);
    }

    struct Case {
      const char* name;
      std::string path;
      bool upload;
      int count;
    };
    const std::vector<Case> cases = {
        {"small GET", "/hello", false, small},
        {"4 MiB answer", "/bytes?n=4194304", false, large},
        {"4 MiB upload", "/echo", true, large},
    };
    std::printf("%-6s %-14s %12s %12s %12s %12s %12s\n", "proto", "request", "direct p50", "proxied p50", "added p50",
                "direct p99", "proxied p99");
    for (const char* protocol : {"--http1.1", "--http2"}) {
      for (const auto& c : cases) {
        auto run = [&](const std::vector<std::string>& side) {
          std::vector<std::string> args = side;
          args.push_back(protocol);
          if (c.upload) {
            args.push_back("--data-binary");
            args.push_back("@" + (dir / "upload.bin").string());
          }
          // One more than counted: the first sets the connection up.
          args.push_back(origin + c.path + (c.path.find('?') == std::string::npos ? "?" : "&") + "i=[0-" +
                         std::to_string(c.count) + "]");
          return figures(timings(args));
        };
        const Figures d = run(direct);
        const Figures p = run(proxied);
        std::printf("%-6s %-14s %10.0f us %10.0f us %10.0f us %10.0f us %10.0f us\n", protocol + 2, c.name, d.p50, p.p50,
                    p.p50 - d.p50, d.p99, p.p99);
      }
    }
  }

  // The event stream, best of five runs each way taken in turn; the proxy's CPU is the
  // least of its runs'.
  const std::string events = origin + "/events?batch=64&total=" + std::to_string(64u << 20);
  const std::string host_port = port_line->substr(5);
  auto curl = [&](const std::vector<std::string>& side, const char* protocol) {
    std::vector<std::string> argv = {"curl", "-s", "--noproxy", "", "-o", "/dev/null", "-w",
                                     "%{size_download} %{time_total}\\n", protocol};
    argv.insert(argv.end(), side.begin(), side.end());
    argv.push_back(events);
    return argv;
  };
  auto node = [&](bool through, const char* protocol) {
    return std::vector<std::string>{"node", std::string(TARVIK_SOURCE_DIR) + "/bench/proxy/stream_client.js",
                                    through ? std::to_string(proxy->port) : "0", "127.0.0.1", host_port,
                                    "/events?batch=64&total=" + std::to_string(64u << 20), protocol,
                                    (dir / (through ? "capture-ca.pem" : "roots.pem")).string(), host_port};
  };
  struct Stream {
    const char* who;
    std::vector<std::string> direct, through;
  };
  const std::vector<Stream> streams = {
      {"curl over HTTP/1.1", curl(direct, "--http1.1"), curl(proxied, "--http1.1")},
      {"curl over HTTP/2", curl(direct, "--http2"), curl(proxied, "--http2")},
      {"Node.js over HTTP/1.1", node(false, "h1"), node(true, "h1")},
      {"Node.js over HTTP/2", node(false, "h2"), node(true, "h2")},
  };
  for (const auto& st : streams) {
    double best_direct = 0, best_proxied = 0, cpu = 1e9;
    for (int i = 0; i < 5; ++i) {
      best_direct = std::max(best_direct, fetch(st.direct).first);
      const auto [rate, spent] = fetch(st.through);
      best_proxied = std::max(best_proxied, rate);
      cpu = std::min(cpu, spent);
    }
    std::printf("64 MiB answer in 1 KiB events, %s: direct %.0f MiB/s; through the capture proxy %.0f MiB/s (%.0f %%); "
                "the proxy's CPU %.2f s per 64 MiB\n",
                st.who, best_direct, best_proxied, 100.0 * best_proxied / best_direct, cpu);
  }
  capture::stop_capture_proxy(*proxy);
  fs::remove_all(dir);
  return 0;
}
