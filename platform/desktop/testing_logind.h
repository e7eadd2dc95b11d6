// A private bus with a fake logind for tests: a dbus-daemon on a socket of its own
// (DBUS_SYSTEM_BUS_ADDRESS names it while the fake lives) and a connection that owns
// org.freedesktop.login1 and serves what the sensors use: Manager.Inhibit (a pipe's end as
// the lock), the PrepareForSleep signal, and the LockedHint, IdleHint and
// IdleSinceHintMonotonic properties of /org/freedesktop/login1/session/auto.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop/testing.h"

namespace platform::desktop::testing {

class FakeLogind {
 public:
  static bool available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

  FakeLogind() {
    char tmpl[] = "/tmp/tarvik-bus-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    address_ = "unix:path=" + dir_ + "/bus";
    daemon_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                                               "--address=" + address_, "--print-address=1"});
    if (!daemon_->read_line(10'000)) return;
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    std::atomic<int> ready{0};
    server_ = std::thread([this, &ready] { serve(ready); });
    while (ready.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ok_ = ready.load() == 1;
  }
  ~FakeLogind() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    daemon_.reset();
    if (saved_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool running() const { return ok_; }
  // Emits PrepareForSleep(going_down) from the server's thread.
  void prepare_for_sleep(bool going_down) {
    std::lock_guard lock(mu_);
    signals_.push_back(going_down);
  }
  std::atomic<bool> locked{false};
  std::atomic<int> inhibits{0};

 private:
  static int inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    ++self->inhibits;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    const int r = sd_bus_reply_method_return(m, "h", fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    return r;
  }
  static int get_locked(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
    const int v = static_cast<FakeLogind*>(userdata)->locked.load() ? 1 : 0;
    return sd_bus_message_append(reply, "b", v);
  }
  static int get_idle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
  }
  static int get_idle_since(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                            sd_bus_error*) {
    return sd_bus_message_append(reply, "t", static_cast<std::uint64_t>(0));
  }

  void serve(std::atomic<int>& ready) {
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable session[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LockedHint", "b", &FakeLogind::get_locked, 0, 0),
        SD_BUS_PROPERTY("IdleHint", "b", &FakeLogind::get_idle, 0, 0),
        SD_BUS_PROPERTY("IdleSinceHintMonotonic", "t", &FakeLogind::get_idle_since, 0, 0),
        SD_BUS_VTABLE_END};
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", manager,
                                 this) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1/session/auto",
                                 "org.freedesktop.login1.Session", session, this) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
      ready = 2;
      if (bus) sd_bus_flush_close_unref(bus);
      return;
    }
    ready = 1;
    while (!stop_) {
      std::deque<bool> pending;
      {
        std::lock_guard lock(mu_);
        pending.swap(signals_);
      }
      for (bool down : pending)
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           down ? 1 : 0);
      if (!pending.empty()) sd_bus_flush(bus);
      const int r = sd_bus_process(bus, nullptr);
      if (r > 0) continue;
      sd_bus_wait(bus, 20'000);
    }
    sd_bus_flush_close_unref(bus);
  }

  std::string dir_, address_;
  std::unique_ptr<Child> daemon_;
  std::optional<std::string> saved_;
  std::thread server_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::mutex mu_;
  std::deque<bool> signals_;
};

}  // namespace platform::desktop::testing
