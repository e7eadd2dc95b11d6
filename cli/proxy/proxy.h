// morvenet's loopback CONNECT proxy: it tunnels every target blind, terminates TLS for the
// adapter's intercepted hosts with the local leaf, and forwards their requests to the real
// host over one verified upstream connection per client connection.
//
// The runtime is 2 worker threads, each running an Asio io_context of its own, plus the
// proxy thread that runs the accept loop; all three are named "morvenet-proxy". Each
// connection is one coroutine on one worker's context, which only that thread runs, so
// its steps need no strand. The CONNECT front is connect.h, the TLS configurations
// tls.h, the serving and forwarding of HTTP/1.1 serve_h1.cpp and of HTTP/2 serve_h2.cpp
// (over the session driver of cli/h2), the hook points of metering meter_hook.h.
//
// Only connections of our own effective user are served: the owner of the client's end is
// looked up in the kernel's socket table, and any other (or an unknown) owner's
// connection is closed before a byte is read or sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/result.h"
#include "cli/adapter_contract/adapter_contract.h"
#include "cli/pipe_sink/pipe_sink.h"
#include "cli/proxy/meter_hook.h"
#include "cli/proxy/tls.h"

namespace proxy {

// "host:port" (host as the proxy uses it: intercepted hosts in lower case) to the
// addresses connected instead of resolving the name.
using ResolveOverrides = std::map<std::string, std::vector<boost::asio::ip::tcp::endpoint>>;

// Seams that only code fills (tests, the probe); never read from the environment or the
// command line.
struct ProxyOptions {
  // Addresses connected instead of resolving the name.
  ResolveOverrides resolve;
  // Roots trusted upstream besides the system store.
  std::optional<std::filesystem::path> extra_roots;
  // Makes the meter of a metered request; none: nothing is metered.
  MeterFactory new_meter;
  // How long a client may take to send its CONNECT head before it is closed.
  std::chrono::steady_clock::duration head_time = std::chrono::seconds(30);
};

// The sending end of the one-shot shutdown signal; dropping it sends.
class ShutdownSender;
// The receiving end: completes once the sender sends or is dropped.
class ShutdownReceiver;
struct ShutdownShared;

class ShutdownSender {
 public:
  explicit ShutdownSender(std::shared_ptr<ShutdownShared> shared) : shared_(std::move(shared)) {}
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ~ShutdownSender();
  void send();

 private:
  std::shared_ptr<ShutdownShared> shared_;
};

class ShutdownReceiver {
 public:
  explicit ShutdownReceiver(std::shared_ptr<ShutdownShared> shared) : shared_(std::move(shared)) {}
  bool fired() const;
  // Calls `wake` once the signal fires (at once when it has); `wake` runs on the sender's
  // thread. An empty function removes it.
  void on_fire(std::function<void()> wake);

 private:
  std::shared_ptr<ShutdownShared> shared_;
};

std::pair<ShutdownSender, ShutdownReceiver> new_shutdown_signal();

struct Runtime;

struct ProxyHandle {
  std::uint16_t port = 0;
  std::optional<ShutdownSender> shutdown;
  std::optional<std::thread> thread;

  ProxyHandle() = default;
  ProxyHandle(ProxyHandle&&) noexcept = default;
  ProxyHandle& operator=(ProxyHandle&&) noexcept;
  ~ProxyHandle();
};

// Listens on 127.0.0.1 (port chosen by the system) and returns once listening; or the
// first failure's text.
base::Result<ProxyHandle> start_proxy(const adapter_contract::AgentAdapter& adapter, const LeafCertificate& leaf,
                                      std::optional<pipe_sink::RdlSink> sink, ProxyOptions options = {});

// Stops the proxy and waits for its thread; open connections are closed. Harmless when
// repeated.
void stop_proxy(ProxyHandle& handle);

}  // namespace proxy
