// The proxy's cost on the path of an agent's requests, against the same requests made
// directly to the host (a Node.js HTTPS stub on loopback):
//   - added latency of a warm HTTP/1.1 request (p50, p99 over many requests on one
//     connection);
//   - the cost of a new connection (CONNECT, both TLS handshakes, the first request);
//   - the throughput of a 64 MiB answer in 1 KiB server-sent events.
//   bench_proxy [requests]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "cli/proxy/connect.h"
#include "cli/proxy/proxy.h"
#include "cli/proxy/proxy_testing.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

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

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Latency {
  double p50 = 0, p99 = 0;
};

Latency warm_latency(const std::string& ca, std::uint16_t port, std::uint16_t proxy_port, int requests) {
  Client client(ca, port, proxy_port);
  for (int i = 0; i < 50; ++i) client.get("/status?code=200");
  std::vector<double> samples;
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    client.get("/status?code=200");
    samples.push_back(micros(Clock::now() - start));
  }
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double new_connection(const std::string& ca, std::uint16_t port, std::uint16_t proxy_port, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    Client client(ca, port, proxy_port);
    client.get("/status?code=200");
    samples.push_back(micros(Clock::now() - start));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double throughput(const std::string& ca, std::uint16_t port, std::uint16_t proxy_port) {
  Client client(ca, port, proxy_port);
  const std::size_t total = 64u << 20;
  const auto start = Clock::now();
  const std::size_t got = client.get("/events?total=" + std::to_string(total));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(got) / (1 << 20) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  const auto dir = std::filesystem::temp_directory_path() / ("bench-proxy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  proxy::testing::TestCa stub_ca("Bench Stub Root");
  proxy::testing::TestCa local_ca("Bench Local CA");
  const auto stub_leaf = stub_ca.leaf({"api.test"});
  proxy::testing::write_text(dir / "stub.pem", stub_leaf.cert_pem);
  proxy::testing::write_text(dir / "stub.key", stub_leaf.key_pem);
  proxy::testing::write_text(dir / "roots.pem", stub_ca.cert_pem());
  proxy::testing::write_text(dir / "local.pem", local_ca.cert_pem());

  const std::string stub_js = std::string(TARVIK_SOURCE_DIR) + "/cli/proxy/testdata/stub.js";
  proxy::testing::Child stub({"node", stub_js, (dir / "stub.pem").string(), (dir / "stub.key").string()});
  auto line = stub.line();
  if (!line || !line->starts_with("port ")) {
    std::fprintf(stderr, "bench_proxy: the stub did not start\n");
    return 1;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  // The stub's output is not read further; keep it from filling its pipe.
  std::thread drain([&stub] {
    while (stub.line(3600)) {
    }
  });

  adapter_contract::AgentAdapter adapter;
  adapter.agent = "bench";
  adapter.interceptHosts = {"api.test:443"};
  adapter.pathPrefixes = {"/v1/"};
  proxy::ProxyOptions options;
  options.resolve["api.test:443"] = {tcp::endpoint(asio::ip::address_v4::loopback(), port)};
  options.extra_roots = dir / "roots.pem";
  const auto leaf = local_ca.leaf({"api.test"});
  auto handle = proxy::start_proxy(adapter, {leaf.cert_pem, leaf.key_pem}, std::nullopt, std::move(options));
  if (!handle) {
    std::fprintf(stderr, "bench_proxy: %s\n", handle.error().message.c_str());
    return 1;
  }
  const std::string stub_ca_file = (dir / "roots.pem").string();
  const std::string local_ca_file = (dir / "local.pem").string();

  const Latency direct = warm_latency(stub_ca_file, port, 0, requests);
  const Latency proxied = warm_latency(local_ca_file, port, handle->port, requests);
  std::printf("warm HTTP/1.1 request, %d requests: direct p50 %.0f us p99 %.0f us; proxied p50 %.0f us p99 %.0f us; "
              "added p50 %.0f us p99 %.0f us\n",
              requests, direct.p50, direct.p99, proxied.p50, proxied.p99, proxied.p50 - direct.p50,
              proxied.p99 - direct.p99);
  const double direct_new = new_connection(stub_ca_file, port, 0, 50);
  const double proxied_new = new_connection(local_ca_file, port, handle->port, 50);
  std::printf("new connection and first request (p50 of 50): direct %.0f us; proxied %.0f us; added %.0f us\n",
              direct_new, proxied_new, proxied_new - direct_new);
  const double direct_rate = throughput(stub_ca_file, port, 0);
  const double proxied_rate = throughput(local_ca_file, port, handle->port);
  std::printf("64 MiB answer in 1 KiB events: direct %.0f MiB/s; proxied %.0f MiB/s (%.0f %% of direct)\n",
              direct_rate, proxied_rate, 100.0 * proxied_rate / direct_rate);
  proxy::stop_proxy(*handle);
  kill(stub.pid(), SIGTERM);
  drain.join();
  std::filesystem::remove_all(dir);
  return 0;
}
