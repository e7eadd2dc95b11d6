// The proxy's cost on the path of an agent's requests, against the same requests made
// directly to the host (Node.js HTTPS and HTTP/2 stubs on loopback):
//   - added latency of a warm HTTP/1.1 and HTTP/2 request (p50, p99 over many requests
//     on one connection each way, direct and proxied requests taken in turn);
//   - the cost of a new connection (CONNECT, both TLS handshakes, the first request);
//   - the throughput of a 64 MiB answer in 1 KiB server-sent events, unmetered and
//     metered (the meter reads every event; its records are dropped), over HTTP/1.1 and
//     HTTP/2;
//   - the same answer fetched by the clients agents use, curl (HTTP/1.1: offering both,
//     curl is served HTTP/1.1) and Node.js (HTTP/1.1 and HTTP/2), direct against metered,
//     with the proxy's CPU time per 64 MiB (this process's, while only the proxy works in
//     it) and this process's resident set afterwards;
//   - how late the events of a slowly paced stream (one each 20 ms) reach a Node.js client
//     after the host wrote them, direct against metered;
//   - the resident set of the metering proxy in a process of its own, as morvenet runs it
//     (this program again, with --serve): idle after its first request, the most while the
//     outside clients fetch the 64 MiB answers through it, and after them.
//   bench_proxy [requests | --streams]
// With --streams only the event streams are measured (no warm requests, no new connections).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "cli/h2/h2.h"
#include "cli/meter/meter.h"
#include "cli/proxy/connect.h"
#include "cli/proxy/proxy.h"
#include "cli/proxy/proxy_testing.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The stubs write their 1 KiB events 64 at a time, so that a direct reader goes well above
// the proxy's pace and the figures show the proxy's own limit.
constexpr const char* kBatch = "64";

struct Client {
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> stream{io, ssl};
  beast::flat_buffer buffer;

  // Through the proxy when `proxy_port` is set, else straight to `port`.
  Client(const std::string& ca, std::uint16_t port, std::uint16_t proxy_port) {
    ssl.load_verify_file(ca);
    ssl.set_verify_mode(asio::ssl::verify_peer);
    auto& socket = stream.next_layer();
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), proxy_port ? proxy_port : port));
    socket.set_option(tcp::no_delay(true));
    if (proxy_port) {
      asio::write(socket, asio::buffer(std::string("CONNECT api.test:443 HTTP/1.1\r\n\r\n")));
      std::string answer(proxy::kResponse200.size(), '\0');
      asio::read(socket, asio::buffer(answer));
    }
    SSL_set_tlsext_host_name(stream.native_handle(), "api.test");
    SSL_set1_host(stream.native_handle(), "api.test");
    stream.handshake(asio::ssl::stream_base::client);
  }

  // One GET; the body's size.
  std::size_t get(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "api.test");
    http::write(stream, req);
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    http::read_header(stream, buffer, parser);
    std::size_t total = 0;
    static char frame[65536];
    while (!parser.is_done()) {
      parser.get().body().data = frame;
      parser.get().body().size = sizeof frame;
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec && ec != http::error::need_buffer) break;
      total += sizeof frame - parser.get().body().size;
    }
    return total;
  }
};

// The same over HTTP/2 (ALPN "h2" alone), with the proxies' own session driver.
struct H2Client {
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> strand = asio::make_strand(io);
  asio::ssl::context ssl{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> stream{strand, ssl};
  std::shared_ptr<h2::Session> session;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread runner;
  std::string host;

  H2Client(const std::string& ca, const std::string& name, std::uint16_t port, std::uint16_t proxy_port) : host(name) {
    ssl.load_verify_file(ca);
    ssl.set_verify_mode(asio::ssl::verify_peer);
    auto& socket = stream.next_layer();
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), proxy_port ? proxy_port : port));
    socket.set_option(tcp::no_delay(true));
    if (proxy_port) {
      asio::write(socket, asio::buffer("CONNECT " + host + ":443 HTTP/1.1\r\n\r\n"));
      std::string answer(proxy::kResponse200.size(), '\0');
      asio::read(socket, asio::buffer(answer));
    }
    static const unsigned char alpn[] = {2, 'h', '2'};
    SSL_set_alpn_protos(stream.native_handle(), alpn, sizeof alpn);
    SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    SSL_set1_host(stream.native_handle(), host.c_str());
    stream.handshake(asio::ssl::stream_base::client);
    session = h2::Session::make_client(strand);
    asio::co_spawn(strand, session->run(stream), asio::detached);
    runner = std::thread([this] { io.run(); });
  }
  ~H2Client() {
    asio::post(strand, [this] { session->terminate(); });
    work.reset();
    runner.join();
  }

  // One GET; the body's size.
  std::size_t get(const std::string& target) {
    auto done = asio::co_spawn(
        strand,
        [this, target]() -> asio::awaitable<std::size_t> {
          if (session->ended()) co_return 0;
          auto s = session->request(
              {{":method", "GET"}, {":scheme", "https"}, {":authority", host}, {":path", target}}, true);
          if (!s) co_return 0;
          if (co_await (*s)->response() != h2::Stream::Answer::head) co_return 0;
          std::size_t total = 0;
          while (true) {
            auto chunk = co_await (*s)->read();
            if (chunk.kind != h2::Stream::Chunk::Kind::data) break;
            total += chunk.bytes.size();
            (*s)->consume(chunk.bytes.size());
          }
          co_return total;
        },
        asio::use_future);
    return done.get();
  }
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Latency {
  double p50 = 0, p99 = 0;
};

Latency percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Direct and proxied requests taken in turn, each way on its own warm connection, so that
// a slow spell of the shared machine falls on both alike.
template <class MakeDirect, class MakeProxied>
std::pair<Latency, Latency> warm_latency(MakeDirect make_direct, MakeProxied make_proxied, int requests) {
  auto direct = make_direct();
  auto proxied = make_proxied();
  for (int i = 0; i < 50; ++i) {
    direct->get("/status?code=200");
    proxied->get("/status?code=200");
  }
  std::vector<double> d, p;
  auto time = [](auto& client, std::vector<double>& samples) {
    const auto start = Clock::now();
    client->get("/status?code=200");
    samples.push_back(micros(Clock::now() - start));
  };
  for (int i = 0; i < requests; ++i) {
    time(direct, d);
    time(proxied, p);
  }
  return {percentiles(std::move(d)), percentiles(std::move(p))};
}

template <class Make>
double new_connection(Make make, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto client = make();
    client->get("/status?code=200");
    samples.push_back(micros(Clock::now() - start));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// MiB/s of one 64 MiB event stream at `path`.
template <class Make>
double stream_rate(Make& make, const std::string& path) {
  auto client = make();
  const std::size_t total = 64u << 20;
  const auto start = Clock::now();
  const std::size_t got = client->get(path + "?batch=" + kBatch + "&total=" + std::to_string(total));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(got) / (1 << 20) / seconds;
}

struct Rates {
  double direct = 0, unmetered = 0, metered = 0;
};

// The best of seven runs of each way, taken in turn (direct, unmetered, metered, direct,
// …), so that a slow spell of the machine falls on all three alike.
template <class MakeDirect, class MakeUnmetered, class MakeMetered>
Rates stream_rates(MakeDirect direct, MakeUnmetered unmetered, MakeMetered metered, const std::string& path) {
  Rates best;
  for (int run = 0; run < 7; ++run) {
    best.direct = std::max(best.direct, stream_rate(direct, path));
    best.unmetered = std::max(best.unmetered, stream_rate(unmetered, path));
    best.metered = std::max(best.metered, stream_rate(metered, path));
  }
  return best;
}

void print_latency(const char* what, int requests, std::pair<Latency, Latency> measured) {
  const auto [direct, proxied] = measured;
  std::printf("warm %s request, %d requests: direct p50 %.0f us p99 %.0f us; proxied p50 %.0f us p99 %.0f us; "
              "added p50 %.0f us p99 %.0f us\n",
              what, requests, direct.p50, direct.p99, proxied.p50, proxied.p99, proxied.p50 - direct.p50,
              proxied.p99 - direct.p99);
}

void print_rate(const char* what, double direct, double unmetered, double metered) {
  std::printf("64 MiB answer in 1 KiB events over %s: direct %.0f MiB/s; proxied %.0f MiB/s (%.0f %%); "
              "metered %.0f MiB/s (%.0f %%)\n",
              what, direct, unmetered, 100.0 * unmetered / direct, metered, 100.0 * metered / direct);
}

// CPU seconds this process has used so far.
double own_cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// This process's resident set in MiB.
double own_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The resident set of process `pid` in MiB: in all, and the part in pages of files (the
// program and its libraries, shared with every process that maps them).
struct Resident {
  double all = 0, file = 0;
};

Resident resident_of(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) r.all = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("RssFile:")) r.file = std::stod(line.substr(8)) / 1024.0;
  }
  return r;
}

// Where the stubs listen.
struct Stubs {
  std::uint16_t port = 0, port_h2 = 0;
};

// A proxy for the bench's adapter, which intercepts api.test and h2.test (reached at the
// stubs) and meters /v1/ when `sender` is given; none: nothing is metered.
base::Result<proxy::ProxyHandle> start_bench_proxy(const Stubs& stubs, const std::filesystem::path& roots,
                                                   const proxy::LeafCertificate& leaf,
                                                   std::shared_ptr<meter::RecordSender> sender) {
  adapter_contract::AgentAdapter adapter;
  adapter.agent = "bench";
  adapter.interceptHosts = {"api.test:443", "h2.test:443"};
  adapter.pathPrefixes = {"/v1/"};
  adapter.responseFormat = adapter_contract::ResponseFormat::anthropic_messages;
  proxy::ProxyOptions options;
  options.resolve["api.test:443"] = {tcp::endpoint(asio::ip::address_v4::loopback(), stubs.port)};
  options.resolve["h2.test:443"] = {tcp::endpoint(asio::ip::address_v4::loopback(), stubs.port_h2)};
  options.extra_roots = roots;
  std::optional<pipe_sink::RdlSink> sink;
  if (sender) {
    sink = pipe_sink::RdlSink{pipe_sink::RdlSink::Kind::other_path, "bench"};
    options.new_meter = meter::make_meter_factory(std::move(sender));
  }
  return proxy::start_proxy(adapter, leaf, sink, std::move(options));
}

// bench_proxy --serve <folder> <port> <h2 port>: the metering proxy alone, with the leaf
// and roots the bench wrote into the folder; prints "port <P>" and stops at the end of its
// input.
int serve_alone(char** argv) {
  const std::filesystem::path dir = argv[2];
  const Stubs stubs{static_cast<std::uint16_t>(std::atoi(argv[3])), static_cast<std::uint16_t>(std::atoi(argv[4]))};
  const proxy::LeafCertificate leaf{proxy::testing::read_text(dir / "local-leaf.pem"),
                                    proxy::testing::read_text(dir / "local-leaf.key")};
  auto sender = std::make_shared<meter::RecordSender>([](const pipe_sink::RdlSink&, const base::Json&) {});
  auto handle = start_bench_proxy(stubs, dir / "roots.pem", leaf, sender);
  if (!handle) {
    std::fprintf(stderr, "bench_proxy --serve: %s\n", handle.error().message.c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(handle->port));
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  proxy::stop_proxy(*handle);
  sender->stop();
  return 0;
}

// One fetch by an outside client: its rate, how late its paced events came (median, us),
// and the CPU this process spent meanwhile.
struct Fetch {
  double mib_s = 0;
  double late_us = 0;
  double cpu_s = 0;
};

// Runs `argv`, whose output is "<bytes> <seconds> [<first byte> <lateness us>]".
Fetch fetch(const std::vector<std::string>& argv) {
  const double cpu = own_cpu();
  const std::string out = proxy::testing::run_output(argv);
  Fetch f;
  f.cpu_s = own_cpu() - cpu;
  std::istringstream in(out);
  double bytes = 0, seconds = 0, first = 0, late = 0;
  if (in >> bytes >> seconds && seconds > 0) f.mib_s = bytes / (1 << 20) / seconds;
  if (in >> first >> late) f.late_us = late;
  return f;
}

struct Compared {
  double direct = 0, metered = 0, cpu = 0;
};

// The best of `runs` fetches each way, taken in turn; the proxy's CPU is the least of the
// metered runs'.
template <class Direct, class Metered>
Compared compare(Direct direct, Metered metered, int runs) {
  Compared best;
  best.cpu = 1e9;
  for (int i = 0; i < runs; ++i) {
    best.direct = std::max(best.direct, fetch(direct()).mib_s);
    const Fetch m = fetch(metered());
    best.metered = std::max(best.metered, m.mib_s);
    best.cpu = std::min(best.cpu, m.cpu_s);
  }
  return best;
}

// The median over `runs` fetches each way of each fetch's median lateness.
template <class Direct, class Metered>
std::pair<double, double> lateness(Direct direct, Metered metered, int runs) {
  std::vector<double> d, m;
  for (int i = 0; i < runs; ++i) {
    d.push_back(fetch(direct()).late_us);
    m.push_back(fetch(metered()).late_us);
  }
  std::sort(d.begin(), d.end());
  std::sort(m.begin(), m.end());
  return {d[d.size() / 2], m[m.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--serve") return serve_alone(argv);
  const bool streams_only = argc > 1 && std::string_view(argv[1]) == "--streams";
  const int requests = argc > 1 && !streams_only ? std::atoi(argv[1]) : 2000;
  const auto dir = std::filesystem::temp_directory_path() / ("bench-proxy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  proxy::testing::TestCa stub_ca("Bench Stub Root");
  proxy::testing::TestCa local_ca("Bench Local CA");
  const auto stub_leaf = stub_ca.leaf({"api.test", "h2.test"});
  proxy::testing::write_text(dir / "stub.pem", stub_leaf.cert_pem);
  proxy::testing::write_text(dir / "stub.key", stub_leaf.key_pem);
  proxy::testing::write_text(dir / "roots.pem", stub_ca.cert_pem());
  proxy::testing::write_text(dir / "local.pem", local_ca.cert_pem());

  const std::string testdata = std::string(TARVIK_SOURCE_DIR) + "/cli/proxy/testdata/";
  const std::vector<std::string> stub_args = {(dir / "stub.pem").string(), (dir / "stub.key").string()};
  proxy::testing::Child stub({"node", testdata + "stub.js", stub_args[0], stub_args[1]});
  proxy::testing::Child stub_h2({"node", testdata + "stub_h2.js", stub_args[0], stub_args[1]});
  auto line = stub.line();
  auto line_h2 = stub_h2.line();
  if (!line || !line->starts_with("port ") || !line_h2 || !line_h2->starts_with("port ")) {
    std::fprintf(stderr, "bench_proxy: the stubs did not start\n");
    return 1;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  const auto port_h2 = static_cast<std::uint16_t>(std::stoi(line_h2->substr(5)));
  // The stubs' output is not read further; keep it from filling their pipes.
  std::thread drain([&stub] {
    while (stub.line(3600)) {
    }
  });
  std::thread drain_h2([&stub_h2] {
    while (stub_h2.line(3600)) {
    }
  });

  const Stubs stubs{port, port_h2};
  const auto leaf = local_ca.leaf({"api.test", "h2.test"});
  proxy::testing::write_text(dir / "local-leaf.pem", leaf.cert_pem);
  proxy::testing::write_text(dir / "local-leaf.key", leaf.key_pem);
  auto sender = std::make_shared<meter::RecordSender>([](const pipe_sink::RdlSink&, const base::Json&) {});
  // One proxy without a record sink (nothing metered), one metering /v1/.
  auto handle = start_bench_proxy(stubs, dir / "roots.pem", {leaf.cert_pem, leaf.key_pem}, nullptr);
  auto metered = start_bench_proxy(stubs, dir / "roots.pem", {leaf.cert_pem, leaf.key_pem}, sender);
  if (!handle || !metered) {
    std::fprintf(stderr, "bench_proxy: %s\n", (handle ? metered : handle).error().message.c_str());
    return 1;
  }
  const std::string stub_ca_file = (dir / "roots.pem").string();
  const std::string local_ca_file = (dir / "local.pem").string();
  auto h1 = [&](std::uint16_t proxy_port) {
    return [&, proxy_port] {
      return std::make_unique<Client>(proxy_port ? local_ca_file : stub_ca_file, port, proxy_port);
    };
  };
  auto h2 = [&](std::uint16_t proxy_port) {
    return [&, proxy_port] {
      return std::make_unique<H2Client>(proxy_port ? local_ca_file : stub_ca_file, "h2.test", port_h2, proxy_port);
    };
  };

  if (!streams_only) {
    print_latency("HTTP/1.1", requests, warm_latency(h1(0), h1(handle->port), requests));
    print_latency("HTTP/2", requests, warm_latency(h2(0), h2(handle->port), requests));
    const double direct_new = new_connection(h1(0), 50);
    const double proxied_new = new_connection(h1(handle->port), 50);
    std::printf("new HTTP/1.1 connection and first request (p50 of 50): direct %.0f us; proxied %.0f us; added %.0f us\n",
                direct_new, proxied_new, proxied_new - direct_new);
    const double direct_new_h2 = new_connection(h2(0), 50);
    const double proxied_new_h2 = new_connection(h2(handle->port), 50);
    std::printf("new HTTP/2 connection and first request (p50 of 50): direct %.0f us; proxied %.0f us; added %.0f us\n",
                direct_new_h2, proxied_new_h2, proxied_new_h2 - direct_new_h2);
  }
  const Rates r1 = stream_rates(h1(0), h1(handle->port), h1(metered->port), "/v1/events");
  print_rate("HTTP/1.1", r1.direct, r1.unmetered, r1.metered);
  const Rates r2 = stream_rates(h2(0), h2(handle->port), h2(metered->port), "/v1/events");
  print_rate("HTTP/2", r2.direct, r2.unmetered, r2.metered);

  // The clients agents use, as outside programs; only the proxy works in this process.
  const std::string events = "/v1/events?batch=" + std::string(kBatch) + "&total=" + std::to_string(64u << 20);
  const std::string client_js = std::string(TARVIK_SOURCE_DIR) + "/bench/proxy/stream_client.js";
  // Through the proxy at `via`, or direct when it is 0.
  auto curl = [&](std::uint16_t via, const std::string& path) {
    return [&, via, path] {
      std::vector<std::string> argv = {"curl", "-s", "--noproxy", "", "-o", "/dev/null", "-w",
                                       "%{size_download} %{time_total}\\n"};
      if (via != 0) {
        argv.insert(argv.end(), {"--proxy", "http://127.0.0.1:" + std::to_string(via), "--cacert",
                                 local_ca_file, "https://api.test" + path});
      } else {
        argv.insert(argv.end(), {"--cacert", stub_ca_file, "--resolve", "api.test:" + std::to_string(port) + ":127.0.0.1",
                                 "https://api.test:" + std::to_string(port) + path});
      }
      return argv;
    };
  };
  auto node = [&](std::uint16_t via, bool http2, const std::string& path) {
    return [&, via, http2, path] {
      return std::vector<std::string>{"node", client_js, std::to_string(via),
                                      http2 ? "h2.test" : "api.test", "443", path, http2 ? "h2" : "h1",
                                      via != 0 ? local_ca_file : stub_ca_file,
                                      std::to_string(http2 ? port_h2 : port)};
    };
  };
  auto print_clients = [](const char* who, const Compared& c) {
    std::printf("64 MiB answer in 1 KiB events, %s: direct %.0f MiB/s; metered %.0f MiB/s (%.0f %%); the proxy's CPU "
                "%.2f s per 64 MiB\n",
                who, c.direct, c.metered, 100.0 * c.metered / c.direct, c.cpu);
  };
  print_clients("curl over HTTP/1.1", compare(curl(0, events), curl(metered->port, events), 5));
  print_clients("Node.js over HTTP/1.1", compare(node(0, false, events), node(metered->port, false, events), 5));
  print_clients("Node.js over HTTP/2", compare(node(0, true, events), node(metered->port, true, events), 5));
  std::printf("resident set of this process (both proxies, idle clients and stubs' pipes): %.1f MiB\n", own_rss_mib());
  const std::string paced = "/v1/paced?n=50&ms=20";
  for (const bool http2 : {false, true}) {
    const auto [d, m] = lateness(node(0, http2, paced), node(metered->port, http2, paced), 3);
    std::printf("paced events (one each 20 ms), Node.js over %s, median lateness after the host wrote them: direct "
                "%.0f us; metered %.0f us; added %.0f us\n",
                http2 ? "HTTP/2" : "HTTP/1.1", d, m, m - d);
  }
  proxy::stop_proxy(*metered);
  proxy::stop_proxy(*handle);

  // The metering proxy alone, read every 10 ms while three fetches of each outside client
  // go through it.
  proxy::testing::Child alone({std::filesystem::read_symlink("/proc/self/exe").string(), "--serve", dir.string(),
                               std::to_string(port), std::to_string(port_h2)});
  const auto alone_line = alone.line();
  if (alone_line && alone_line->starts_with("port ")) {
    const auto alone_port = static_cast<std::uint16_t>(std::stoi(alone_line->substr(5)));
    fetch(curl(alone_port, "/v1/status?code=200")());
    const Resident idle = resident_of(alone.pid());
    // The most the proxy holds while `argv` runs three times.
    auto most_during = [&](const std::function<std::vector<std::string>()>& argv) {
      std::atomic<bool> done{false};
      Resident most = resident_of(alone.pid());
      std::thread sampler([&] {
        while (!done.load()) {
          const Resident now = resident_of(alone.pid());
          if (now.all > most.all) most = now;
          ::usleep(10'000);
        }
      });
      for (int i = 0; i < 3; ++i) fetch(argv());
      done.store(true);
      sampler.join();
      return most;
    };
    const Resident h1_curl = most_during(curl(alone_port, events));
    const Resident h1_node = most_during(node(alone_port, false, events));
    const Resident h2_node = most_during(node(alone_port, true, events));
    const Resident after = resident_of(alone.pid());
    std::printf("the metering proxy in a process of its own, resident: idle %.1f MiB; the most while the 64 MiB answers "
                "cross it, curl HTTP/1.1 %.1f MiB, Node.js HTTP/1.1 %.1f MiB, HTTP/2 %.1f MiB; after them %.1f MiB "
                "(file pages of the program and its libraries %.1f MiB idle, %.1f MiB after)\n",
                idle.all, h1_curl.all, h1_node.all, h2_node.all, after.all, idle.file, after.file);
  } else {
    std::fprintf(stderr, "bench_proxy: the proxy of its own did not start\n");
  }
  kill(stub.pid(), SIGTERM);
  kill(stub_h2.pid(), SIGTERM);
  drain.join();
  drain_h2.join();
  std::filesystem::remove_all(dir);
  return 0;
}
