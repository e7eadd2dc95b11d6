#include "platform/shell.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "platform/proc.h"
#include "platform/wake_fd.h"

namespace platform::shell {
namespace {

sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Waits for the quit signals on its own thread while they are blocked everywhere else. The
// thread sleeps in poll() on a signal descriptor and a wake descriptor: it wakes only for a
// signal or for its own end.
class SignalWatcher {
 public:
  explicit SignalWatcher(HeadlessShell& shell) : shell_(shell) {
    const sigset_t set = quit_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    signal_fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (auto w = WakeFd::create()) wake_.emplace(std::move(*w));
    thread_ = std::thread([this] { loop(); });
  }
  ~SignalWatcher() {
    stop_.store(true);
    if (wake_) wake_->signal();
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "quit-signals");
    const sigset_t set = quit_signals();
    while (!stop_.load()) {
      if (signal_fd_ && wake_) {
        auto r = poll_or_wake(signal_fd_.get(), POLLIN, *wake_, -1);
        if (r && (*r & POLLIN)) {
          signalfd_siginfo info{};
          while (::read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            shell_.request_exit(0);
          }
        }
        continue;
      }
      // Without the descriptors (out of them at start), in slices.
      timespec ts{0, 100'000'000};
      const int sig = sigtimedwait(&set, nullptr, &ts);
      if (sig > 0) shell_.request_exit(0);
    }
  }

  HeadlessShell& shell_;
  sigset_t old_mask_{};
  std::atomic<bool> stop_{false};
  UniqueFd signal_fd_;
  std::optional<WakeFd> wake_;
  std::thread thread_;
};

}  // namespace

HeadlessShell::HeadlessShell(HeadlessOptions options) : options_(options) {}

HeadlessShell::~HeadlessShell() = default;

RunOutcome HeadlessShell::run(std::function<void(const RunEvent&)> on_event) {
  std::optional<SignalWatcher> watcher;
  if (options_.quit_on_signals) watcher.emplace(*this);
  if (on_event) on_event(RunEvent{RunEventKind::ready, 0});
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  cv_.notify_all();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return exit_code_.has_value() || !tasks_.empty(); });
      if (exit_code_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A failing task must not end the loop.
    }
  }
  int code;
  {
    std::lock_guard lock(mu_);
    code = *exit_code_;
  }
  if (on_event) {
    on_event(RunEvent{RunEventKind::exit_requested, code});
    on_event(RunEvent{RunEventKind::exit, code});
  }
  RunOutcome out;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    tasks_.clear();
    out.exit_code = code;
    out.restart = restart_;
  }
  cv_.notify_all();
  return out;
}

void HeadlessShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (ended_ || exit_code_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void HeadlessShell::request_exit(int code) {
  {
    std::lock_guard lock(mu_);
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

void HeadlessShell::request_restart() {
  {
    std::lock_guard lock(mu_);
    if (!exit_code_) {
      exit_code_ = 0;
      restart_ = true;
    }
  }
  cv_.notify_all();
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mu_);
  command_handler_ = std::move(handler);
}

void HeadlessShell::set_menu_handler(std::function<void(std::string_view)> handler) {
  std::lock_guard lock(mu_);
  menu_handler_ = std::move(handler);
}

base::Status HeadlessShell::create_tray(TrayIconSpec spec) {
  if (spec.id.empty()) return base::fail("a tray icon needs an identifier");
  if (spec.width <= 0 || spec.height <= 0 ||
      spec.rgba.size() != static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(spec.height) * 4) {
    return base::fail("the tray image is not width x height RGBA pixels");
  }
  std::lock_guard lock(mu_);
  if (trays_.count(spec.id)) return base::fail("a tray icon with this identifier exists already");
  std::string id = spec.id;
  trays_.emplace(std::move(id), Tray{std::move(spec)});
  return {};
}

base::Status HeadlessShell::set_tray_menu(std::string_view tray_id, Menu menu) {
  std::lock_guard lock(mu_);
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return base::fail("no tray icon with this identifier");
  it->second.spec.menu = std::move(menu);
  return {};
}

base::Status HeadlessShell::set_item_text(const MenuItemRef& item, std::string text) {
  std::lock_guard lock(mu_);
  auto it = trays_.find(item.tray_id);
  if (it == trays_.end()) return base::fail("no tray icon with this identifier");
  for (MenuEntry& e : it->second.spec.menu) {
    if (e.kind == MenuEntry::Kind::item && e.id == item.item_id) {
      e.text = std::move(text);
      return {};
    }
  }
  return base::fail("no menu item with this identifier");
}

base::Status HeadlessShell::set_tray_visible(std::string_view tray_id, bool visible) {
  std::lock_guard lock(mu_);
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return base::fail("no tray icon with this identifier");
  it->second.visible = visible;
  return {};
}

std::optional<bool> HeadlessShell::tray_visible(std::string_view tray_id) const {
  std::lock_guard lock(mu_);
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return std::nullopt;
  return it->second.visible;
}

void HeadlessShell::emit(std::string_view event, const base::Json& payload) {
  {
    std::lock_guard lock(mu_);
    emitted_.emplace_back(std::string(event), payload);
  }
  if (options_.on_emit) options_.on_emit(event, payload);
}

std::optional<HeadlessShell::TrayModel> HeadlessShell::tray(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  const TrayIconSpec& s = it->second.spec;
  return TrayModel{s.id, s.width, s.height, s.rgba.size(), s.tooltip, s.menu, it->second.visible};
}

bool HeadlessShell::choose_tray_item(std::string_view tray_id, std::string_view item_id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mu_);
    auto it = trays_.find(tray_id);
    if (it == trays_.end()) return false;
    bool found = false;
    for (const MenuEntry& e : it->second.spec.menu) {
      if (e.kind == MenuEntry::Kind::item && e.id == item_id && e.enabled) found = true;
    }
    if (!found || !it->second.spec.on_menu) return false;
    handler = it->second.spec.on_menu;
  }
  post([handler, id = std::string(item_id)] { handler(id); });
  return true;
}

bool HeadlessShell::click_tray(std::string_view tray_id) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    auto it = trays_.find(tray_id);
    if (it == trays_.end() || !it->second.spec.on_click) return false;
    handler = it->second.spec.on_click;
  }
  post(handler);
  return true;
}

void HeadlessShell::choose_app_menu_item(std::string item_id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mu_);
    handler = menu_handler_;
  }
  if (handler) post([handler, id = std::move(item_id)] { handler(id); });
}

base::Result<base::Json> HeadlessShell::invoke(std::string_view name, const base::Json& args) {
  CommandHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = command_handler_;
  }
  if (!handler) return base::fail("no command handler is registered");
  return handler(name, args);
}

std::vector<std::pair<std::string, base::Json>> HeadlessShell::emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

void HeadlessShell::wait_until_ready() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ready_ || ended_; });
}

bool HeadlessShell::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

bool windowed_session(const std::function<std::optional<std::string>(const char*)>& getenv) {
  if (auto h = getenv("TARVIK_HEADLESS"); h && *h == "1") return false;
  auto display = getenv("DISPLAY");
  auto wayland = getenv("WAYLAND_DISPLAY");
  return (display && !display->empty()) || (wayland && !wayland->empty());
}

bool windowed_session() {
  return windowed_session([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

base::Status relaunch(const std::string& exe, const std::vector<std::string>& args) {
  proc::Command command;
  command.program = exe;
  if (!args.empty()) {
    command.argv0 = args.front();
    command.args.assign(args.begin() + 1, args.end());
  }
  // A session of its own, the default signal mask (the quit signals are blocked here) and
  // the standard streams this program had.
  if (auto st = proc::start_detached(command, proc::Detached{.new_session = true, .keep_standard_streams = true}); !st)
    return base::fail("the program could not be started again (" + st.error().message + ")");
  return {};
}

}  // namespace platform::shell
