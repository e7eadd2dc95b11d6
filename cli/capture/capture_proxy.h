// The capture proxy: a loopback CONNECT proxy that intercepts every target with a leaf of
// the run's own CA, forwards each request to the real host and records the exchange.
//
// The runtime is one Asio io_context run by 2 worker threads, plus the proxy thread that
// drives the accept loop; all are named "morvenet-captur" (the kernel keeps 15 bytes of
// "morvenet-capture"). Only connections whose client end belongs to our own user are
// served, at most 256 at a time; any other is closed before a byte is read or sent. A
// connection has 30 s for each part of its opening (the CONNECT head, the ClientHello after
// the 200 answer) while there is room: only a new connection that finds every slot taken
// takes the place of the oldest connection still in its opening (openings.h).
// Stopping closes the listener, stops the runtime, joins its threads within about 2 s and
// destroys what was still pending on the proxy thread, so that an exchange whose response
// was still streaming is finished into the log (marked truncated) before collection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/result.h"
#include "cli/capture/run_state.h"
#include "cli/proxy/proxy.h"

namespace capture {

struct CaptureOptions {
  Limits limits;
  // The run's clock (the openings' parts, the leaves' validity); only tests replace it.
  const base::Clock* clock = &base::system_clock();
};

struct CaptureProxy {
  std::uint16_t port = 0;
  std::optional<proxy::ShutdownSender> shutdown;
  std::shared_ptr<CaptureState> state;
  std::optional<std::thread> thread;

  CaptureProxy() = default;
  CaptureProxy(CaptureProxy&&) noexcept = default;
  CaptureProxy& operator=(CaptureProxy&&) = delete;
  ~CaptureProxy();
};

// Makes the run's CA and the upstream configuration, listens on 127.0.0.1 (port chosen by
// the system) and starts the proxy thread; or the first failure's text.
base::Result<CaptureProxy> start_capture_proxy(CaptureOptions options = {});

// Fires the shutdown and joins the proxy thread; harmless when repeated.
void stop_capture_proxy(CaptureProxy& proxy);

// Stops the proxy and returns the document with everything it recorded.
CaptureShape stop_and_collect(CaptureProxy proxy, std::string_view probe, std::string_view system,
                              std::string_view date);

}  // namespace capture
