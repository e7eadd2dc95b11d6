// A test harness that runs the agent in-process: stand-in services, the headless shell,
// a fake clock and a gated sleeper, log lines captured, the instance lock replaced.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/agent/recorders/services_testing.h"
#include "app/agent/startup/run.h"
#include "app/agent/testing/gated_sleeper.h"

namespace startup_test {

// 2025-01-02T03:04:05Z
inline constexpr std::int64_t kNowMs = 1735787045000;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tarvik-startup-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True when `expected` occurs in `entries` in this order (other entries may lie between).
inline bool in_order(const std::vector<std::string>& entries, const std::vector<std::string>& expected) {
  std::size_t i = 0;
  for (const auto& e : entries) {
    if (i < expected.size() && e == expected[i]) ++i;
  }
  return i == expected.size();
}

struct Harness {
  base::FakeClock clock{kNowMs};
  testing_support::GatedSleeper sleeper{&clock};
  services::StandIns si = services::make_stand_ins();
  platform::shell::HeadlessShell shell;
  std::shared_ptr<logging::CapturingSink> sink = std::make_shared<logging::CapturingSink>();
  TempDir dir;
  std::mutex mu;
  std::vector<std::string> printed;
  std::vector<std::string> panics;
  std::atomic<int> lock_calls{0};
  platform::instance_lock::InstanceLockResult lock_result = platform::instance_lock::InstanceLockResult::Acquired;
  lib::App* app = nullptr;
  bool file_logging = false;  // true: the real log file in the state folder
  std::vector<std::string> argv{"tarvik_desktop"};

  ~Harness() { logging::uninstall(); }

  std::filesystem::path state_dir() const { return dir.path() / "state"; }

  lib::RunOptions options() {
    lib::RunOptions o;
    o.argv = argv;
    o.services = si.services;
    o.state_dir = state_dir();
    o.take_lock = [this](const std::optional<std::filesystem::path>&) {
      ++lock_calls;
      return lock_result;
    };
    o.shell = &shell;
    o.on_app = [this](lib::App& a) { app = &a; };
    o.env.clock = &clock;
    o.env.sleeper = &sleeper;
    if (!file_logging) o.env.log_sink = sink;
    o.env.panic = [this](std::string_view text) {
      {
        std::lock_guard lock(mu);
        panics.emplace_back(text);
      }
      shell.request_exit(101);
    };
    o.print_error = [this](std::string_view line) {
      std::lock_guard lock(mu);
      printed.emplace_back(line);
    };
    return o;
  }

  // Runs lib::run to its end on this thread.
  lib::RunResult run_to_end() { return lib::run(options()); }

  // Runs the agent on a thread of its own; returns once the setup step has run.
  void start() {
    runner_ = std::thread([this] { result_ = lib::run(options()); });
    shell.wait_until_ready();
  }
  // Quits through the tray's quit item (or ends the loop) and waits for the run's end.
  lib::RunResult quit() {
    if (!shell.choose_tray_item("main", "quit")) shell.request_exit(0);
    runner_.join();
    app = nullptr;
    return result_;
  }

 private:
  std::thread runner_;
  lib::RunResult result_;
};

}  // namespace startup_test
