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
// defines the bridge with the program's own host script and contract (web/src/shell), over
// this transport (bridge.js). Bridge endpoints:
//   POST /__bridge/message {"cmd":…,"args":…}  → {"ok":true,"value":…} or {"ok":false,"error":…},
//                                                 as the program's webview answers a message;
//                                                 204 for a command that never answers
//   GET  /__bridge/poll?since=N                → {"next":…,"events":[…]}: the events sent
//                                                 since N (the pages poll every 200 ms)
// Every request needs Host 127.0.0.1:<port>; bridge calls also need the token (header
// X-Tarvik-Token) and, when an Origin is sent, the
// harness's own origin. Anything else is answered 403 and runs nothing. No CORS headers.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <charconv>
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
TARVIK_EMBEDDED(tarvik_host_bridge_js)
TARVIK_EMBEDDED(tarvik_bridge_contract_json)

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

// Every event the agent sends, numbered, the latest ones kept for the pages to poll. The
// pages poll instead of holding an event stream open, because a request that never ends
// holds a headless browser's virtual time.
class EventLog {
 public:
  static constexpr std::size_t kKept = 1024;
  void publish(std::string_view event, const base::Json& payload) {
    std::lock_guard lock(mu_);
    events_.emplace_back(next_++, base::Json{{"event", std::string(event)}, {"payload", payload}});
    if (events_.size() > kKept) events_.pop_front();
  }
  // {"next":N,"events":[…]}: the events numbered `since` and later that are still kept
  // (none for a first poll without `since`), and the number to ask for next.
  base::Json since(std::optional<std::uint64_t> from) const {
    std::lock_guard lock(mu_);
    base::Json list = base::Json::array();
    if (from)
      for (const auto& [n, e] : events_)
        if (n >= *from) list.push_back(e);
    return base::Json{{"next", next_}, {"events", std::move(list)}};
  }

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::deque<std::pair<std::uint64_t, base::Json>> events_;
};

struct Harness {
  platform::shell::HeadlessShell* shell = nullptr;
  std::string token;
  std::string host;    // 127.0.0.1:<port>
  std::string origin;  // http://127.0.0.1:<port>
  EventLog events;
  std::unique_ptr<assets::AssetServer> assets;
  std::string bridge_script;  // the host script of the bridge contract with this transport
  std::string emit_command;

  bool host_ok(const httplib::Request& r) const { return r.get_header_value("Host") == host; }
  bool bridge_ok(const httplib::Request& r) const {
    if (!host_ok(r)) return false;
    if (r.has_header("Origin") && r.get_header_value("Origin") != origin) return false;
    const std::string given = r.get_header_value("X-Tarvik-Token");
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
  // One message of the bridge, as the program's webview carries it: {"cmd":…,"args":…}
  // answered {"ok":true,"value":…} or {"ok":false,"error":…}; the contract's emit command
  // sends an event to every window.
  svr.Post("/__bridge/message", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.bridge_ok(req)) return forbid(res);
    auto body = json_body(req);
    const std::string* cmd = body ? base::find_string(*body, "cmd") : nullptr;
    auto reply = [&res](const base::Json& answer) { res.set_content(base::dump_compact(answer), "application/json"); };
    if (!cmd) return reply(base::Json{{"ok", false}, {"error", "the message is not a command"}});
    const base::Json* given = base::find_member(*body, "args");
    const base::Json args = given && !given->is_null() ? *given : base::Json::object();
    if (*cmd == h.emit_command) {
      const std::string* event = base::find_string(args, "event");
      if (event) h.shell->emit(*event, args.value("payload", base::Json()));
      return reply(base::Json{{"ok", true}, {"value", nullptr}});
    }
    auto answer = h.shell->invoke(*cmd, args);
    if (answer) return reply(base::Json{{"ok", true}, {"value", *answer}});
    if (answer.error().message == platform::shell::kNoAnswer) {
      // A command that never answers (it restarts the program): no content, and the page's
      // call stays open, as in the program's webview.
      res.status = 204;
      return;
    }
    // A command that rejects with a record carries it as JSON text.
    auto record = base::parse_strict(answer.error().message);
    reply(base::Json{{"ok", false},
                     {"error", record && record->is_object() ? *record : base::Json(answer.error().message)}});
  });
  svr.Get("/__bridge/poll", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.bridge_ok(req)) return forbid(res);
    std::optional<std::uint64_t> from;
    if (req.has_param("since")) {
      const std::string v = req.get_param_value("since");
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || p != v.data() + v.size()) {
        res.status = 400;
        res.set_content(base::dump_compact("since must be a number"), "application/json");
        return;
      }
      from = n;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(base::dump_compact(h.events.since(from)), "application/json");
  });
  svr.Get("/__bridge/bridge.js", [&h](const httplib::Request& req, httplib::Response& res) {
    if (!h.host_ok(req)) return forbid(res);
    res.set_content(h.bridge_script, "text/javascript");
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
    const std::string contract(tarvik_bridge_contract_json_view());
    auto parsed = base::parse_strict(contract);
    const std::string* emit = parsed && parsed->is_object() ? base::find_string(*parsed, "emit_command") : nullptr;
    if (!emit) std::abort();  // the contract is part of the build
    h.emit_command = *emit;
    const std::string version = base::dump_compact(base::Json(c ? c->version() : std::string()));
    h.bridge_script = "(" + std::string(tarvik_host_bridge_js_view()) + ")(" + contract + ", (" +
                      std::string(tarvik_web_bridge_js_view()) + ")(" + contract + ", " + version + "));";
    serve(h, svr);
    std::printf("%s/#token=%s\n", h.origin.c_str(), h.token.c_str());
    std::fflush(stdout);
    svr.listen_after_bind();
  }).detach();
  return lib::run(std::move(options)).exit_code;
}
