// tarvik-web-harness: the desktop agent as the program runs it (headless shell, the real
// command table and services) behind a loopback HTTP/1.1 server, so an ordinary browser
// can load the embedded front end against the real agent. A development and test aid;
// never installed.
//
//   tarvik-web-harness --port <port>      (0: a free port)
//
// The first line on standard output is http://127.0.0.1:<port>/#token=<64 hex>; SIGTERM
// ends the agent through its exit steps. Assets are answered by the program's asset server
// (same headers); the page gets one same-origin <script src="/__bridge/bridge.js">, which
// defines the bridge object the webview host defines. Bridge endpoints:
//   POST /__bridge/invoke  {"cmd":…,"args":…}  → the answer (200) or the error value (400)
//   POST /__bridge/emit    {"event":…,"payload":…} → the event to every window
//   POST /__bridge/app     {}                  → {"version":…}
//   GET  /__bridge/events?token=…              → Server-Sent Events of every event sent
// Every request needs Host 127.0.0.1:<port>; bridge calls also need the token (header
// X-Tarvik-Token, or the query for the event stream) and, when an Origin is sent, the
// harness's own origin. Anything else is answered 403 and runs nothing. No CORS headers.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/agent/desktop/desktop.h"
#include "app/ui/assets/asset_server.h"
#include "app/ui/assets/asset_table.h"
#include "app/ui/context/context.h"
#include "base/embed.h"
#include "base/json.h"
#include "core/device_key/crypto_util.h"
#include "platform/shell.h"

TARVIK_EMBEDDED(tarvik_web_bridge_js)

namespace {

constexpr std::string_view kBridgeTag = "<script src=\"/__bridge/bridge.js\"></script>";

std::string random_token() {
  std::array<std::uint8_t, 32> b{};
  if (!crypto_util::system_random(b)) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t x : b) {
    out.push_back(kHex[x >> 4]);
    out.push_back(kHex[x & 15]);
  }
  return out;
}

// Every event the agent sends, fanned out to the open event streams.
class EventHub {
 public:
  struct Stream {
    std::deque<std::string> queue;
    bool closed = false;
  };
  std::shared_ptr<Stream> open() {
    std::lock_guard lock(mu_);
    auto s = std::make_shared<Stream>();
    streams_.push_back(s);
    return s;
  }
  void close(const std::shared_ptr<Stream>& s) {
    std::lock_guard lock(mu_);
    s->closed = true;
    streams_.remove(s);
    cv_.notify_all();
  }
  void publish(std::string_view event, const base::Json& payload) {
    const std::string data = base::dump_compact(base::Json{{"event", std::string(event)}, {"payload", payload}});
    std::lock_guard lock(mu_);
    for (auto& s : streams_) s->queue.push_back(data);
    cv_.notify_all();
  }
  // The next event of `s`, or none after `wait` (a keep-alive is due) or once closed.
  std::optional<std::string> next(const std::shared_ptr<Stream>& s, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return s->closed || !s->queue.empty(); });
    if (s->queue.empty()) return std::nullopt;
    std::string d = std::move(s->queue.front());
    s->queue.pop_front();
    return d;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Stream>> streams_;
};

struct Harness {
  platform::shell::HeadlessShell* shell = nullptr;
  std::string token;
  std::string host;    // 127.0.0.1:<port>
  std::string origin;  // http://127.0.0.1:<port>
  EventHub events;
  std::unique_ptr<assets::AssetServer> assets;

  bool host_ok(const httplib::Request& r) const { return r.get_header_value("Host") == host; }
  bool bridge_ok(const httplib::Request& r) const {
    if (!host_ok(r)) return false;
    if (r.has_header("Origin") && r.get_header_value("Origin") != origin) return false;
    std::string given = r.get_header_value("X-Tarvik-Token");
    if (given.empty() && r.has_param("token")) given = r.get_param_value("token");
    return given.size() == token.size() && CRYPTO_memcmp_equal(given, token);
  }
  static bool CRYPTO_memcmp_equal(const std::string& a, const std::string& b) {
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
  }
};

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content("", "text/plain");
}

std::optional<base::Json> json_body(const httplib::Request& req) {
  auto parsed = base::parse_strict(req.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

void serve(Harness& h, httplib::Server& svr) {
  svr.Post("/__bridge/invoke", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.bridge_ok(req)) return forbid(res);
    auto body = json_body(req);
    const std::string* cmd = body ? base::find_string(*body, "cmd") : nullptr;
    if (!cmd) {
      res.status = 400;
      res.set_content(base::dump_compact("the request must be {\"cmd\":…,\"args\":…}"), "application/json");
      return;
    }
    const base::Json* args = base::find_member(*body, "args");
    auto answer = h.shell->invoke(*cmd, args && !args->is_null() ? *args : base::Json::object());
    if (answer) {
      res.set_content(base::dump_compact(*answer), "application/json");
      return;
    }
    // A command that rejects with a record carries it as JSON text.
    auto record = base::parse_strict(answer.error().message);
    res.status = 400;
    res.set_content(base::dump_compact(record && record->is_object() ? *record : base::Json(answer.error().message)),
                    "application/json");
  });
  svr.Post("/__bridge/emit", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.bridge_ok(req)) return forbid(res);
    auto body = json_body(req);
    const std::string* event = body ? base::find_string(*body, "event") : nullptr;
    if (!event) {
      res.status = 400;
      res.set_content(base::dump_compact("the request must be {\"event\":…,\"payload\":…}"), "application/json");
      return;
    }
    const base::Json* payload = base::find_member(*body, "payload");
    h.shell->emit(*event, payload ? *payload : base::Json());
    res.set_content("null", "application/json");
  });
  svr.Post("/__bridge/app", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.bridge_ok(req)) return forbid(res);
    const lib::AppContext* c = lib::current();
    res.set_content(base::dump_compact(base::Json{{"version", c ? c->version() : std::string()}}), "application/json");
  });
  svr.Get("/__bridge/events", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.bridge_ok(req)) return forbid(res);
    auto stream = h.events.open();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&h, stream](std::size_t, httplib::DataSink& sink) {
          auto next = h.events.next(stream, std::chrono::seconds(15));
          const std::string chunk = next ? "data: " + *next + "\n\n" : std::string(": keep-alive\n\n");
          return sink.write(chunk.data(), chunk.size());
        },
        [&h, stream](bool) { h.events.close(stream); });
  });
  svr.Get("/__bridge/bridge.js", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.host_ok(req)) return forbid(res);
    res.set_content(std::string(tarvik_web_bridge_js_view()), "text/javascript");
  });
  svr.Get(".*", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.host_ok(req)) return forbid(res);
    auto answer = h.assets->serve(req.target);
    if (!answer) {
      res.status = 404;
      res.set_content(answer.error().message, "text/plain");
      return;
    }
    std::string body = std::move(answer->body);
    if (answer->content_type == "text/html") {
      const auto head = body.find("<head>");
      if (head != std::string::npos) body.insert(head + 6, kBridgeTag);
      else body.insert(0, kBridgeTag);
    }
    if (answer->csp) res.set_header("Content-Security-Policy", *answer->csp);
    res.status = answer->status;
    res.set_content(std::move(body), answer->content_type);
  });
}

int usage() {
  std::fprintf(stderr, "usage: tarvik-web-harness --port PORT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  if (argc == 3 && std::string_view(argv[1]) == "--port") {
    char* end = nullptr;
    const long v = std::strtol(argv[2], &end, 10);
    if (end && *end == 0 && v >= 0 && v <= 65535) port = static_cast<int>(v);
  }
  if (port < 0) return usage();

  // The quit signals are the shell's (see tarvik-dev-harness): blocked before any thread.
  sigset_t quit;
  sigemptyset(&quit);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quit, sig);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  static Harness h;
  h.token = random_token();
  platform::shell::HeadlessOptions shell_options;
  shell_options.quit_on_signals = true;
  shell_options.on_emit = [](std::string_view event, const base::Json& payload) { h.events.publish(event, payload); };
  static platform::shell::HeadlessShell shell(shell_options);
  h.shell = &shell;

  static httplib::Server svr;
  const int bound = port == 0 ? svr.bind_to_any_port("127.0.0.1") : (svr.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "tarvik-web-harness: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  h.host = "127.0.0.1:" + std::to_string(bound);
  h.origin = "http://" + h.host;

  lib::RunOptions options = desktop::run_options(argc > 0 ? 1 : 0, argv);
  options.shell = &shell;
  std::thread([] {
    shell.wait_until_ready();
    const lib::AppContext* c = lib::current();
    h.assets = std::make_unique<assets::AssetServer>(assets::embedded_table(),
                                                     c ? std::optional<std::string>(c->csp()) : std::nullopt);
    serve(h, svr);
    std::printf("%s/#token=%s\n", h.origin.c_str(), h.token.c_str());
    std::fflush(stdout);
    svr.listen_after_bind();
  }).detach();
  return lib::run(std::move(options)).exit_code;
}
