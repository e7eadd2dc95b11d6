#include "tools/devplane/devplane.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

namespace devplane {
namespace {

std::vector<RouteInstaller>& installers() {
  static std::vector<RouteInstaller> v;
  return v;
}

// Inflates gzip or zlib data, at most 256 MiB of output.
bool inflate_body(const std::string& in, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return false;
    }
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > (256u << 20)) {
      inflateEnd(&zs);
      return false;
    }
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

struct DevPlane::Impl {
  httplib::Server server;
};

RouteRegistration::RouteRegistration(RouteInstaller installer) { installers().push_back(installer); }
const std::vector<RouteInstaller>& route_installers() { return installers(); }

std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

base::Json Request::json() const {
  auto r = base::parse_strict(body);
  return r ? *r : base::Json(nullptr);
}

std::string random_hex(std::size_t bytes) {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::lock_guard lock(mu);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(gen() & 0xff);
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

Answer json_answer(int status, const base::Json& body) {
  Answer a;
  a.status = status;
  a.body = base::dump_compact(body);
  return a;
}

DevPlane::DevPlane(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  for (auto installer : installers()) installer(*this);
}

DevPlane::~DevPlane() { stop(); }

std::string DevPlane::base_url() const { return "http://" + options_.host + ":" + std::to_string(port_); }

void DevPlane::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[method + " " + path] = std::move(handler);
}

void DevPlane::push_answer(const std::string& route, Answer answer) {
  std::lock_guard lock(mu_);
  script_[route].push_back(std::move(answer));
}

void DevPlane::hold(const std::string& route, std::int64_t from_ms, std::int64_t until_ms) {
  {
    std::lock_guard lock(mu_);
    Hold& h = holds_[route];
    h.from_ms = from_ms;
    h.until_ms = until_ms;
  }
  cv_.notify_all();
}

std::int64_t DevPlane::now_ms() const {
  if (options_.clock) return options_.clock->now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Status DevPlane::load_script(const base::Json& script) {
  if (!script.is_object()) return base::fail("the script is not a JSON object");
  if (const base::Json* holds = base::find_member(script, "holds")) {
    if (!holds->is_object()) return base::fail("the holds are not a JSON object");
    const std::int64_t now = now_ms();
    for (const auto& [route, h] : holds->items()) {
      const base::Json* after = base::find_member(h, "after_ms");
      const base::Json* length = base::find_member(h, "for_ms");
      if (!length || !length->is_number_integer() || (after && !after->is_number_integer()))
        return base::fail("the hold of " + route + " needs an integer for_ms (and after_ms)");
      const std::int64_t from = now + (after ? after->get<std::int64_t>() : 0);
      hold(route, from, from + length->get<std::int64_t>());
    }
  }
  for (const auto& [route, answers] : script.items()) {
    if (route == "holds") continue;
    if (!answers.is_array()) return base::fail("the answers of " + route + " are not a list");
    for (const auto& a : answers) {
      Answer ans;
      ans.status = a.value("status", 200);
      ans.delay_ms = a.value("delay_ms", 0);
      ans.drop = a.value("drop", false);
      if (auto* b = base::find_member(a, "body")) ans.body = b->is_string() ? b->get<std::string>() : base::dump_compact(*b);
      if (auto* h = base::find_member(a, "headers"); h && h->is_object())
        for (const auto& [k, v] : h->items()) ans.headers[k] = v.is_string() ? v.get<std::string>() : base::dump_compact(v);
      if (auto* ct = base::find_string(a, "content_type")) ans.content_type = *ct;
      push_answer(route, std::move(ans));
    }
  }
  return {};
}

std::vector<Request> DevPlane::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Request> DevPlane::requests_for(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<Request> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

bool DevPlane::wait_for(const std::function<bool(const std::vector<Request>&)>& pred, int timeout_ms) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(requests_); });
}

void DevPlane::record(Request& request) {
  {
    std::lock_guard lock(mu_);
    request.index = requests_.size();
    requests_.push_back(request);
  }
  cv_.notify_all();
  if (options_.record_dir.empty()) return;
  base::Json rec = base::Json::object();
  rec["index"] = request.index;
  rec["method"] = request.method;
  rec["path"] = request.path;
  rec["query"] = request.query;
  base::Json hs = base::Json::object();
  for (const auto& [k, v] : request.headers) hs[k] = v;
  rec["headers"] = hs;
  rec["raw_body_bytes"] = request.raw_body.size();
  base::Json parsed = request.json();
  if (!parsed.is_null()) rec["body"] = parsed;
  else rec["body_text"] = request.body;
  char name[64];
  std::string clean = request.path;
  for (auto& c : clean)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  std::snprintf(name, sizeof name, "%05zu-%s", request.index, request.method.c_str());
  std::error_code ec;
  std::filesystem::create_directories(options_.record_dir, ec);
  std::ofstream(options_.record_dir + "/" + name + clean + ".json") << base::dump_pretty(rec) << "\n";
}

Answer DevPlane::handle(Request request) {
  // The HTTP layer may already have inflated the body; inflate only what is still gzip.
  const bool gzip_magic = request.raw_body.size() >= 2 && static_cast<unsigned char>(request.raw_body[0]) == 0x1f &&
                          static_cast<unsigned char>(request.raw_body[1]) == 0x8b;
  if (lower(request.header("content-encoding")) == "gzip" && gzip_magic) {
    std::string out;
    request.body = inflate_body(request.raw_body, out) ? out : std::string();
  } else {
    request.body = request.raw_body;
  }
  request.at_ms = now_ms();
  record(request);
  // Routes that multiplex on the body's "action" member ("POST /desktop-enrollment#refresh")
  // are tried before the plain route.
  std::vector<std::string> keys;
  const base::Json body = request.json();
  if (const std::string* action = base::find_string(body, "action"))
    keys.push_back(request.method + " " + request.path + "#" + *action);
  keys.push_back(request.method + " " + request.path);
  Hold* joined = nullptr;
  if (!wait_for_turn(keys, request, joined)) {
    end_turn(joined, request);
    Answer gone;
    gone.drop = true;
    return gone;
  }
  Answer a = answer(keys, request);
  end_turn(joined, request);
  return a;
}

Answer DevPlane::answer(const std::vector<std::string>& keys, const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    for (const auto& key : keys) {
      auto it = script_.find(key);
      if (it != script_.end() && !it->second.empty()) {
        Answer a = std::move(it->second.front());
        it->second.pop_front();
        return a;
      }
    }
    for (const auto& key : keys) {
      auto rt = routes_.find(key);
      if (rt != routes_.end()) {
        handler = rt->second;
        break;
      }
    }
  }
  if (handler) {
    try {
      return handler(*this, request);
    } catch (const std::exception& ex) {
      return json_answer(500, {{"error", ex.what()}});
    }
  }
  return json_answer(404, {{"error", "not_found"}});
}

bool DevPlane::wait_for_turn(const std::vector<std::string>& keys, Request& request, Hold*& joined) {
  std::unique_lock lock(mu_);
  Hold* hold = nullptr;
  for (const auto& key : keys) {
    if (auto it = holds_.find(key); it != holds_.end()) {
      hold = &it->second;
      break;
    }
  }
  if (!hold) return true;
  const bool inside = request.at_ms >= hold->from_ms && request.at_ms < hold->until_ms;
  if (!inside && hold->line.empty()) return true;
  hold->line.push_back(request.index);
  joined = hold;
  // The plane's clock may be a test's fake clock, which wakes nobody: look again often.
  while (!stopping_ && !(now_ms() >= hold->until_ms && hold->line.front() == request.index))
    cv_.wait_for(lock, std::chrono::milliseconds(2));
  if (inside) request.at_ms = hold->until_ms;
  return !stopping_;
}

void DevPlane::end_turn(Hold* joined, const Request& request) {
  if (!joined) return;
  {
    std::lock_guard lock(mu_);
    auto& line = joined->line;
    line.erase(std::remove(line.begin(), line.end(), request.index), line.end());
  }
  cv_.notify_all();
}

bool DevPlane::start() {
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [k, v] : req.params) r.query[k] = v;
    for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
    r.raw_body = req.body;
    Answer a = handle(std::move(r));
    if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    if (a.drop) {
      // The HTTP layer always writes a status line; promising a body and then giving up
      // on it closes the connection before any answer is complete.
      res.status = 500;
      res.set_header("Connection", "close");
      res.set_content_provider(1, "text/plain", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    res.set_content(a.body, a.content_type);
  };
  auto& s = impl_->server;
  s.Get(".*", serve);
  s.Post(".*", serve);
  s.Put(".*", serve);
  s.Delete(".*", serve);
  s.Patch(".*", serve);
  // Held requests occupy a worker each until their hold ends.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  if (options_.port == 0) {
    port_ = s.bind_to_any_port(options_.host);
    if (port_ <= 0) return false;
  } else {
    if (!s.bind_to_port(options_.host, options_.port)) return false;
    port_ = options_.port;
  }
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  // A stop() before the accept loop runs would be lost and the join would hang: wait
  // (at most 5 s) until the server reports it is running.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void DevPlane::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;  // held requests end without an answer
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    impl_->server.stop();
    thread_.join();
  }
}

}  // namespace devplane
