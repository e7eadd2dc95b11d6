// The updater's test bench: an in-process loopback HTTPS server (cpp-httplib) with a
// certificate from a test authority made per run by openssl, minisign keys and packages
// made by the real programs, an install folder under a temporary folder, and ports that
// record what the updater asked of the program.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/ui/update/updater.h"
#include "core/logging/logging.h"
#include "core/update/update_testing.h"

namespace update::testing {

struct Answer {
  int status = 200;
  std::string body = {};
  std::string type = "application/json";
  bool stall = false;  // sends a few bytes, then nothing
  bool hold = false;   // waits until the test releases it
};

class FeedServer {
 public:
  explicit FeedServer(const fs::path& dir) {
    const std::string d = quote(dir.string());
    write_all(dir / "san.ext", "subjectAltName=IP:127.0.0.1\n");
    EXPECT_TRUE(sh("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                   "-keyout ca.key -out ca.pem -days 2 -subj /CN=tarvik-test-ca"));
    EXPECT_TRUE(sh("cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                   "-keyout srv.key -out srv.csr -subj /CN=127.0.0.1"));
    EXPECT_TRUE(sh("cd " + d + " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                   "-out srv.pem -days 2 -extfile san.ext"));
    ca_file = (dir / "ca.pem").string();
    server_ = std::make_unique<httplib::SSLServer>((dir / "srv.pem").c_str(), (dir / "srv.key").c_str());
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FeedServer() {
    stopping_ = true;
    release();
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void set(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  int requests() const { return requests_.load(); }
  std::vector<std::pair<std::string, std::string>> seen(const std::string& path) {
    std::lock_guard lock(mu_);
    return seen_[path];
  }
  // Waits for a held request to arrive, then for the test to release it.
  bool wait_held(int timeout_ms = 10000) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return held_ > 0; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  std::string ca_file;

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    Answer a;
    {
      std::unique_lock lock(mu_);
      for (const char* h : {"Accept", "User-Agent"}) seen_[req.path].emplace_back(h, req.get_header_value(h));
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      a = it->second;
      if (a.hold) {
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_ || stopping_.load(); });
      }
    }
    res.status = a.status;
    if (a.stall) {
      res.set_content_provider(1 << 20, a.type, [this](size_t, size_t, httplib::DataSink& sink) {
        sink.write("\x1f\x8b", 2);
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      });
      return;
    }
    res.set_content(a.body, a.type);
  }

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> seen_;
  std::atomic<int> requests_{0};
  int held_ = 0;
  bool released_ = false;
  std::atomic<bool> stopping_{false};
};

// What the updater asked of the program.
struct Recorded {
  std::mutex mu;
  std::vector<base::Json> events;
  std::atomic<int> restarts{0};
  std::atomic<int> tray_refreshes{0};
  std::atomic<bool> auto_update{true};
  std::atomic<bool> wake{false};
  std::optional<platform::desktop::InputTicks> idle;
  std::optional<std::uint32_t> foreground;
  std::set<std::uint32_t> ai_pids;
  std::vector<base::Json> event_list() {
    std::lock_guard lock(mu);
    return events;
  }
};

inline Ports recording_ports(Recorded& r, fs::path exe) {
  Ports p;
  p.executable = [exe] { return std::optional<fs::path>(exe); };
  p.refresh_tray_row = [&r] { ++r.tray_refreshes; };
  p.emit_check = [&r](const base::Json& j) {
    std::lock_guard lock(r.mu);
    r.events.push_back(j);
  };
  p.restart = [&r] { ++r.restarts; };
  p.auto_update = [&r] { return r.auto_update.load(); };
  p.take_wake = [&r] { return r.wake.exchange(false); };
  p.idle = [&r] {
    std::lock_guard lock(r.mu);
    return r.idle;
  };
  p.foreground_pid = [&r] {
    std::lock_guard lock(r.mu);
    return r.foreground;
  };
  p.is_ai_app = [&r](std::uint32_t pid) {
    std::lock_guard lock(r.mu);
    return r.ai_pids.contains(pid);
  };
  return p;
}

// A feed naming `version` with a top-level package entry.
inline std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
  base::Json j = base::Json::object();
  j["version"] = version;
  j["url"] = url;
  j["signature"] = signature;
  j["notes"] = "notes";
  return base::dump_compact(j);
}

// Every file below `root` with its bytes (folders as "<dir>").
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? std::string("<dir>") : read_all(e.path());
  }
  return out;
}

// Names in `dir` that start with `prefix`.
inline std::vector<std::string> names_with_prefix(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace update::testing
