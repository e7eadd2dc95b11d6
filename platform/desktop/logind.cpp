// The logind and session-bus side of the desktop sources: the lock and console state of
// the agent's session, the sleep and wake broadcasts with the delay inhibitor, and the idle
// time of a Wayland session (GNOME's idle monitor, else logind's idle hint). The system bus
// is opened with sd_bus_open_system, which follows DBUS_SYSTEM_BUS_ADDRESS.
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "platform/desktop/x11_connection.h"
#include "platform/idle_source.h"
#include "platform/power_events.h"
#include "platform/session_state.h"
#include "platform/unique_fd.h"

namespace platform::desktop {
namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// logind resolves this path to the caller's own session.
constexpr const char* kOwnSessionPath = "/org/freedesktop/login1/session/auto";
constexpr const char* kSession = "org.freedesktop.login1.Session";

struct BusUnref {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

Bus open_system_bus() {
  sd_bus* b = nullptr;
  if (sd_bus_open_system(&b) < 0) return nullptr;
  return Bus(b);
}

Bus open_user_bus() {
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) return nullptr;
  return Bus(b);
}

std::optional<bool> session_bool(sd_bus* bus, const char* property) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int value = 0;
  const int r = sd_bus_get_property_trivial(bus, kLogin1, kOwnSessionPath, kSession, property, &err, 'b', &value);
  sd_bus_error_free(&err);
  if (r < 0) return std::nullopt;
  return value != 0;
}

std::optional<std::uint64_t> session_u64(sd_bus* bus, const char* property) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  std::uint64_t value = 0;
  const int r = sd_bus_get_property_trivial(bus, kLogin1, kOwnSessionPath, kSession, property, &err, 't', &value);
  sd_bus_error_free(&err);
  if (r < 0) return std::nullopt;
  return value;
}

std::uint64_t monotonic_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

class LogindSessionState final : public SessionState {
 public:
  bool screen_locked() override {
    Bus bus = open_system_bus();
    if (!bus) return false;
    return session_bool(bus.get(), "LockedHint").value_or(false);
  }
  bool attended() override {
    char* own = nullptr;
    if (sd_pid_get_session(0, &own) < 0 || own == nullptr) return true;
    std::unique_ptr<char, decltype(&std::free)> own_guard(own, &std::free);
    char* active = nullptr;
    if (sd_seat_get_active("seat0", &active, nullptr) < 0 || active == nullptr) return true;
    std::unique_ptr<char, decltype(&std::free)> active_guard(active, &std::free);
    return std::strcmp(own, active) == 0;
  }
};

class LogindPowerEvents final : public PowerEvents {
 public:
  static Result<std::unique_ptr<PowerEvents>> open() {
    auto self = std::unique_ptr<LogindPowerEvents>(new LogindPowerEvents());
    self->bus_ = open_system_bus();
    if (!self->bus_) return fail(ErrorKind::not_found, "the system bus cannot be reached");
    if (!self->refresh_owner()) return fail(ErrorKind::not_found, "logind is not on the system bus");
    const int r = sd_bus_match_signal(self->bus_.get(), nullptr, nullptr, kManagerPath, kManager, "PrepareForSleep",
                                      &LogindPowerEvents::on_signal, self.get());
    if (r < 0) return fail(ErrorKind::other, "the sleep signal cannot be subscribed");
    self->take_inhibitor();
    return std::unique_ptr<PowerEvents>(std::move(self));
  }

  Result<std::optional<std::uint32_t>> next(const WakeFd& stop) override {
    for (;;) {
      if (!queued_.empty()) {
        const std::uint32_t code = queued_.front();
        queued_.pop_front();
        if (code == kResumeAutomatic) take_inhibitor();
        return code;
      }
      const int r = sd_bus_process(bus_.get(), nullptr);
      if (r < 0) return fail(ErrorKind::other, "the system bus connection is gone");
      if (r > 0) continue;
      if (stop.signalled()) return std::optional<std::uint32_t>{};
      pollfd fds[2] = {{sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0},
                       {stop.fd(), POLLIN, 0}};
      std::uint64_t usec = 0;
      int timeout = -1;
      if (sd_bus_get_timeout(bus_.get(), &usec) > 0 && usec != UINT64_MAX) {
        const std::uint64_t now = monotonic_us();
        timeout = usec > now ? static_cast<int>(std::min<std::uint64_t>((usec - now) / 1000 + 1, 60'000)) : 0;
      }
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return fail(ErrorKind::other, "poll failed");
      if (fds[1].revents != 0) return std::optional<std::uint32_t>{};
    }
  }

  // The suspend may go on: the delay lock is released (a new one is taken at resume).
  void suspend_handled() override { inhibitor_.reset(); }

 private:
  LogindPowerEvents() = default;

  bool refresh_owner() {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner", &err, &reply, "s", kLogin1);
    sd_bus_error_free(&err);
    if (r < 0) return false;
    Message m(reply);
    const char* owner = nullptr;
    if (sd_bus_message_read(reply, "s", &owner) < 0 || owner == nullptr) return false;
    owner_ = owner;
    return true;
  }

  void take_inhibitor() {
    if (inhibitor_) return;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), kLogin1, kManagerPath, kManager, "Inhibit", &err, &reply, "ssss",
                                     "sleep", "tarvik_desktop", "a token refresh may be in flight", "delay");
    sd_bus_error_free(&err);
    if (r < 0) return;
    Message m(reply);
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) inhibitor_.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  }

  static int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindPowerEvents*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    // Only logind's own connection speaks for it (it may have been restarted since).
    if (sender == nullptr || (self->owner_ != sender && (!self->refresh_owner() || self->owner_ != sender)))
      return 0;
    int going_down = 0;
    if (sd_bus_message_read(m, "b", &going_down) < 0) return 0;
    self->queued_.push_back(going_down ? kSuspend : kResumeAutomatic);
    return 0;
  }

  Bus bus_;
  std::string owner_;
  std::deque<std::uint32_t> queued_;
  UniqueFd inhibitor_;
};

class MutterIdleSource final : public IdleSource {
 public:
  explicit MutterIdleSource(Bus bus) : bus_(std::move(bus)) {}
  std::optional<InputTicks> read() override {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                     "org.gnome.Mutter.IdleMonitor", "GetIdletime", &err, &reply, "");
    sd_bus_error_free(&err);
    if (r < 0) return std::nullopt;
    Message m(reply);
    std::uint64_t idle = 0;
    if (sd_bus_message_read(reply, "t", &idle) < 0) return std::nullopt;
    const auto now = static_cast<std::uint32_t>(monotonic_us() / 1000);
    return InputTicks{now - static_cast<std::uint32_t>(idle), now};
  }

 private:
  Bus bus_;
};

class LogindIdleSource final : public IdleSource {
 public:
  explicit LogindIdleSource(Bus bus) : bus_(std::move(bus)) {}
  std::optional<InputTicks> read() override {
    auto idle = session_bool(bus_.get(), "IdleHint");
    if (!idle) return std::nullopt;
    const std::uint64_t now_us = monotonic_us();
    const auto now = static_cast<std::uint32_t>(now_us / 1000);
    if (!*idle) return InputTicks{now, now};
    auto since = session_u64(bus_.get(), "IdleSinceHintMonotonic");
    if (!since || *since > now_us) return InputTicks{now, now};
    return InputTicks{static_cast<std::uint32_t>(*since / 1000), now};
  }

 private:
  Bus bus_;
};

}  // namespace

std::unique_ptr<SessionState> open_session_state() { return std::make_unique<LogindSessionState>(); }

Result<std::unique_ptr<PowerEvents>> open_power_events() { return LogindPowerEvents::open(); }

Result<std::unique_ptr<IdleSource>> open_idle_source() {
  if (auto x = x11::open_idle_source()) return std::move(*x);
  if (Bus user = open_user_bus()) {
    auto mutter = std::make_unique<MutterIdleSource>(std::move(user));
    if (mutter->read()) return std::unique_ptr<IdleSource>(std::move(mutter));
  }
  if (Bus system = open_system_bus()) {
    auto logind = std::make_unique<LogindIdleSource>(std::move(system));
    if (logind->read()) return std::unique_ptr<IdleSource>(std::move(logind));
  }
  return fail(ErrorKind::not_found, "no source tells the time of the last input");
}

}  // namespace platform::desktop
