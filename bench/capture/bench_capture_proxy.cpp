// The capture proxy's cost on an agent's requests, against the same requests made
// directly to the host (the Node.js test host of cli/capture/testdata on loopback, which
// speaks HTTP/1.1 and HTTP/2): per request over one warm connection, curl's own timing of
// each transfer, p50 and p99, for a small GET, a 4 MiB answer and a 4 MiB upload.
//   bench_capture_proxy [small-requests] [large-requests]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 300;
  const int large = argc > 2 ? std::atoi(argv[2]) : 30;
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
  auto proxy = capture::start_capture_proxy();
  if (!proxy) {
    std::fprintf(stderr, "%s\n", proxy.error().message.c_str());
    return 1;
  }
  proxy::testing::write_text(dir / "capture-ca.pem", proxy->state->ca.cert_pem);
  const std::vector<std::string> direct = {"--cacert", (dir / "roots.pem").string()};
  const std::vector<std::string> proxied = {"--cacert", (dir / "capture-ca.pem").string(), "--proxy",
                                            "http://127.0.0.1:" + std::to_string(proxy->port)};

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
  capture::stop_capture_proxy(*proxy);
  fs::remove_all(dir);
  return 0;
}
