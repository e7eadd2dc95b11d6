// devplane: a small stand-in control plane on loopback for tests and the demo.
//
// Every request is recorded (method, path, query, headers, body decoded from gzip) in
// memory and, when a record folder is set, as one JSON file per request. The answer comes
// from the script when one is queued for the route ("POST /v1/events"), else from the
// route's handler, else 404. Route handlers live in routes_*.cpp files and register
// themselves with DEVPLANE_ROUTES, so a new route needs no edit of this file.
//
// A stall of the control plane is a hold on a route: requests that arrive while it lasts
// get no answer until it ends, and are then handled in the order they came, at the time
// the hold ended (a held refresh rotates the token then, whether or not its client still
// waits). Requests that arrive later wait behind them. The plane's time (holds, the
// replay grace window, Date headers) comes from Options::clock, so tests can run a stall
// of minutes on a fake clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"

namespace devplane {

struct Answer {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;
  // Closes the connection without answering (after the delay).
  bool drop = false;
};

struct Request {
  std::size_t index = 0;
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string raw_body;                             // as received (the HTTP layer may have inflated it)
  std::string body;                                 // gzip decoded when Content-Encoding says so
  // The plane's time at which the request is handled: its arrival, or for a held request
  // the end of the hold.
  std::int64_t at_ms = 0;
  std::string header(const std::string& lower_name) const;
  // The body parsed as JSON, or null when it is not JSON.
  base::Json json() const;
};

class DevPlane;
using Handler = std::function<Answer(DevPlane&, const Request&)>;

class DevPlane {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;             // 0: an ephemeral port
    std::string record_dir;   // empty: in memory only
    bool complete_signin = false;  // play the browser during sign-in (see routes_auth)
    const base::Clock* clock = nullptr;  // the plane's time; none: the system clock
  };

  explicit DevPlane(Options options);
  ~DevPlane();
  DevPlane(const DevPlane&) = delete;
  DevPlane& operator=(const DevPlane&) = delete;

  // Binds and serves on a thread of its own; false when the port cannot be bound.
  bool start();
  void stop();
  int port() const { return port_; }
  std::string base_url() const;
  const Options& options() const { return options_; }
  // The plane's wall-clock time in milliseconds since the Unix epoch.
  std::int64_t now_ms() const;

  // Script: answers queued for a route ("METHOD /path") are used once each, in order.
  // A route may also be "METHOD /path#action": it serves requests whose JSON body has that
  // "action" member, and is tried before "METHOD /path" (for scripts and handlers alike).
  void push_answer(const std::string& route, Answer answer);
  // Loads {"POST /v1/events": [{"status":503,"headers":{},"body":"","delay_ms":0}], ...}.
  // The member "holds" sets holds instead, counted from the time the script is loaded:
  // {"holds": {"POST /desktop-enrollment#refresh": {"after_ms": 0, "for_ms": 180000}}}.
  base::Status load_script(const base::Json& script);

  // Holds the requests of `route` (a script route) that arrive from `from_ms` until
  // before `until_ms` of the plane's time; see the top of this file. A second hold of the
  // same route replaces the times; requests already held keep their place.
  void hold(const std::string& route, std::int64_t from_ms, std::int64_t until_ms);

  void route(const std::string& method, const std::string& path, Handler handler);

  std::vector<Request> requests() const;
  std::vector<Request> requests_for(const std::string& path) const;
  // Waits until `pred` holds over the recorded requests or the timeout passes.
  bool wait_for(const std::function<bool(const std::vector<Request>&)>& pred, int timeout_ms) const;

  // State shared by the route files (enrolled devices, tokens, policies...).
  base::Json& state() { return state_; }
  std::mutex& state_mutex() { return state_mu_; }

  // Called by the HTTP layer.
  Answer handle(Request request);

 private:
  void record(Request& request);
  struct Hold {
    std::int64_t from_ms = 0;
    std::int64_t until_ms = 0;
    std::deque<std::size_t> line;  // indices of the requests waiting, in order of arrival
  };
  // Waits while a hold of one of `keys` keeps the request back; `joined` is the hold whose
  // line the request stands in (none when it was not held). False when the plane stops.
  bool wait_for_turn(const std::vector<std::string>& keys, Request& request, Hold*& joined);
  void end_turn(Hold* joined, const Request& request);
  Answer answer(const std::vector<std::string>& keys, const Request& request);

  Options options_;
  int port_ = 0;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Request> requests_;
  std::map<std::string, std::deque<Answer>> script_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, Hold> holds_;
  bool stopping_ = false;

  std::mutex state_mu_;
  base::Json state_ = base::Json::object();
};

Answer json_answer(int status, const base::Json& body);

// `bytes` random bytes as lower-case hexadecimal (tokens and hashes of the stand-in; not
// for real secrets).
std::string random_hex(std::size_t bytes);

using RouteInstaller = void (*)(DevPlane&);
struct RouteRegistration {
  explicit RouteRegistration(RouteInstaller installer);
};
const std::vector<RouteInstaller>& route_installers();

}  // namespace devplane

#define DEVPLANE_CAT2(a, b) a##b
#define DEVPLANE_CAT(a, b) DEVPLANE_CAT2(a, b)
#define DEVPLANE_ROUTES(fn) static ::devplane::RouteRegistration DEVPLANE_CAT(devplane_routes_, __LINE__)(fn)
