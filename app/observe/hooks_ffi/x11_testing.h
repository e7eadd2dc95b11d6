// Detection over this machine's processes and the test's X display, for the tests that run
// real windowed clients: the observer delivers to a sensor context and runs on a thread of
// its own from start() until destruction.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "app/observe/detection/detection.h"
#include "app/observe/hooks_ffi/sensor_context.h"
#include "platform/window_system.h"
#include "platform/file_info.h"
#include "platform/pidfd.h"
#include "platform/process_source.h"
#include "platform/wake_fd.h"

namespace hooks_ffi::testing {

class DesktopObserver {
 public:
  DesktopObserver() = default;
  DesktopObserver(const DesktopObserver&) = delete;
  DesktopObserver& operator=(const DesktopObserver&) = delete;
  ~DesktopObserver() { stop(); }

  // Sweeps once and starts the observer; with `pidfds` each description keeps a pidfd.
  // Call under ASSERT_NO_FATAL_FAILURE.
  void start(SensorContext& sink, bool pidfds) {
    namespace fi = platform::windows::file_info;
    detection::DetectionPorts d;
    d.processes = std::shared_ptr<platform::processes::ProcessSource>(platform::processes::linux_process_source());
    auto ws = platform::desktop::open_window_system(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(ws) << ws.error().message;
    d.windows = std::shared_ptr<platform::desktop::WindowSystem>(std::move(*ws));
    d.describe = [](std::uint32_t pid) -> std::optional<detection::Description> {
      auto desc = fi::describe_process(pid);
      if (!desc) return std::nullopt;
      return detection::Description{desc->identity_name, desc->identity_publisher};
    };
    d.classify = [&sink](std::string_view b, const std::optional<std::string>& t) {
      return sink.is_catalogued_app(b, t).has_value();
    };
    d.deliver = [&sink](std::uint32_t kind, const char* b, const char* t, std::uint32_t pid) {
      sink.on_app_event(kind, b, t, pid);
    };
    if (pidfds) d.open_pidfd = [](std::uint32_t pid) { return platform::pidfd::open(pid); };
    detection_ = std::make_unique<detection::DetectionContext>(d, nullptr);
    detection_->initial_sweep();
    auto stop = platform::WakeFd::create();
    ASSERT_TRUE(stop);
    stop_ = std::make_unique<platform::WakeFd>(std::move(*stop));
    std::promise<bool> ready;
    auto started = ready.get_future();
    observer_ = std::thread([this, &ready] { detection_->observer_loop(*stop_, [&](bool ok) { ready.set_value(ok); }); });
    ASSERT_TRUE(started.get());
  }

  // Ends the observer loop and waits for its thread; nothing when it is not running.
  void stop() {
    if (stop_) stop_->signal();
    if (observer_.joinable()) observer_.join();
  }

  detection::DetectionContext& detection() { return *detection_; }

 private:
  std::unique_ptr<detection::DetectionContext> detection_;
  std::unique_ptr<platform::WakeFd> stop_;
  std::thread observer_;
};

}  // namespace hooks_ffi::testing
