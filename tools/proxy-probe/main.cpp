// proxy-probe: runs morvenet's intercepting proxy on its own, for checks by hand and by
// scripts (not shipped).
//
//   proxy-probe --intercept <host:port>... [--map <host:port>=<ip>:<port>]... [--roots <pem>]
//               --ca-out <dir> [--records <file>]
//
// It makes a throw-away certificate authority (its certificate in <dir>/ca.pem, its key
// only in memory) and a leaf for the intercepted hosts, starts the proxy for the agent
// "probe" with the path prefix "/" and the format anthropic-messages, prints
// "port <P>" as its first line, and stops on SIGTERM or at the end of its input.
// With --records every metered request's record is appended to <file> as one JSON line.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "cli/meter/meter.h"
#include "cli/proxy/connect.h"
#include "cli/proxy/proxy.h"
#include "cli/proxy/proxy_testing.h"
#include "base/unicode.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "proxy-probe: " << why << "\n"
            << "usage: proxy-probe --intercept <host:port>... [--map <host:port>=<ip>:<port>]... [--roots <pem>] "
               "--ca-out <dir> [--records <file>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> intercept;
  proxy::ProxyOptions options;
  std::string ca_out;
  std::string records;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--intercept") {
      auto v = value();
      if (!v || !proxy::split_host_port(*v)) return usage("--intercept needs <host:port>");
      intercept.push_back(base::ascii::lower(*v));
    } else if (arg == "--map") {
      auto v = value();
      const auto eq = v ? v->find('=') : std::string::npos;
      if (eq == std::string::npos) return usage("--map needs <host:port>=<ip>:<port>");
      auto to = proxy::split_host_port(v->substr(eq + 1));
      boost::system::error_code ec;
      const auto address = to ? boost::asio::ip::make_address(to->first, ec) : boost::asio::ip::address();
      if (!to || ec) return usage("--map needs <host:port>=<ip>:<port>");
      options.resolve[base::ascii::lower(v->substr(0, eq))].emplace_back(address, to->second);
    } else if (arg == "--roots") {
      auto v = value();
      if (!v) return usage("--roots needs a file");
      options.extra_roots = *v;
    } else if (arg == "--ca-out") {
      auto v = value();
      if (!v) return usage("--ca-out needs a folder");
      ca_out = *v;
    } else if (arg == "--records") {
      auto v = value();
      if (!v) return usage("--records needs a file");
      records = *v;
    } else {
      return usage("unknown argument " + arg);
    }
  }
  if (intercept.empty() || ca_out.empty()) return usage("--intercept and --ca-out are required");

  adapter_contract::AgentAdapter adapter;
  adapter.agent = "probe";
  adapter.interceptHosts = intercept;
  adapter.pathPrefixes = {"/"};
  adapter.responseFormat = adapter_contract::ResponseFormat::anthropic_messages;

  proxy::testing::TestCa ca("proxy-probe CA");
  std::vector<std::string> names = proxy::intercept_host_names(intercept);
  for (const auto& entry : intercept) {
    // Entries the contract's splitter refuses (IP addresses, single labels) still get a
    // name in the leaf here.
    auto split = proxy::split_host_port(entry);
    boost::system::error_code ec;
    boost::asio::ip::make_address(split->first, ec);
    const std::string name = ec ? split->first : "IP:" + split->first;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  const auto leaf = ca.leaf(names);
  std::error_code fs_error;
  std::filesystem::create_directories(ca_out, fs_error);
  std::ofstream(std::filesystem::path(ca_out) / "ca.pem", std::ios::binary) << ca.cert_pem();
  if (!records.empty()) std::ofstream(records, std::ios::binary | std::ios::app).flush();

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const int sfd = signalfd(-1, &set, SFD_CLOEXEC);

  std::optional<pipe_sink::RdlSink> sink;
  std::shared_ptr<meter::RecordSender> sender;
  if (!records.empty()) {
    sink = pipe_sink::RdlSink{pipe_sink::RdlSink::Kind::other_path, records};
    sender = std::make_shared<meter::RecordSender>([records](const pipe_sink::RdlSink&, const base::Json& record) {
      std::ofstream(records, std::ios::binary | std::ios::app) << base::dump_compact(record) << "\n";
    });
    options.new_meter = meter::make_meter_factory(sender);
  }
  auto handle = proxy::start_proxy(adapter, {leaf.cert_pem, leaf.key_pem}, sink, std::move(options));
  if (!handle) {
    std::cerr << "proxy-probe: " << handle.error().message << "\n";
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(handle->port));
  std::fflush(stdout);

  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sfd, POLLIN, 0}};
  char buf[4096];
  while (true) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
    }
  }
  proxy::stop_proxy(*handle);
  if (sender) sender->stop();
  return 0;
}
