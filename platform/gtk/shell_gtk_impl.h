// The windowed shell's insides, shared by its two source files: the state behind
// GtkShell and the GTK and WebKit signal handlers.
#pragma once

#include "platform/gtk/shell_gtk.h"
#include "platform/gtk/tray_sni.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
// Xlib's macros would hide names of this project.
#undef Status
#undef None
#undef Bool

#include <cmath>
#include <condition_variable>
#include <deque>

namespace platform::shell {

// Queues `fn(data)` on the default main context; `destroy(data)` runs once it is done.
inline void attach_idle(GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, destroy);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

namespace detail {


inline constexpr const char* kScheme = "tarvik";
inline constexpr const char* kOrigin = "tarvik://localhost/";

// The pages' bridge: the one host script of the bridge contract (web/src/shell), with this
// host's transport, a script message with a reply. Events come by page_deliver_script.
std::string page_bridge_script(std::string_view version);
// The languages the pages are given, as BCP 47 tags in GLib's order of the session's
// language names (g_get_language_names); the locales "C" and "POSIX" are none.
std::vector<std::string> page_languages(const char* const* names);
// The script that hands one event ({"event":…,"payload":…}) to the page's listeners.
std::string page_deliver_script(const base::Json& message);

// A window's default and least sizes in GTK's pixels.
struct WindowSize {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool operator==(const WindowSize&) const = default;
};
// The spec's sizes (CSS pixels at normal text size) times the text scale (1 when it is no
// positive number), each within the work area (none: no bound) where that is known.
WindowSize window_size_for_text(const WindowSpec& spec, double text_scale, std::optional<WindowSize> work_area);
// The session's text scale: the font resolution GDK reads (with GDK_DPI_SCALE) over 96.
double text_scale();
// The primary (else the first) monitor's work area as width and height; none without one.
std::optional<WindowSize> work_area();

}  // namespace detail

struct GtkShell::Impl {
  struct Window {
    WindowSpec spec;
    GtkWidget* toplevel = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* menubar = nullptr;
    std::vector<std::vector<GtkWidget*>> menu_items;  // per submenu: entries (nullptr for separators)
    std::vector<GtkWidget*> submenu_items;
    std::optional<std::string> theme_variant;
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    WebKitUserContentManager* content = nullptr;
    int last_w = 0, last_h = 0;
    int last_x = -1, last_y = -1;  // the last position reported (none yet: -1)
  };
  struct Tray {
    TrayIconSpec spec;
    bool visible = true;
    std::shared_ptr<SniTray> sni;  // touched on the loop's thread only
  };

  GtkShellOptions options;
  std::thread::id loop_thread;
  WebKitWebContext* context = nullptr;
  GtkAccelGroup* accel = nullptr;
  // The session's own dark preference, read before a window theme first changes it.
  std::optional<bool> session_prefers_dark;

  mutable std::mutex mu;  // guards the fields below; GTK objects are touched on the loop only
  bool running = false;
  bool ended = false;
  std::optional<int> exit_code;
  bool restart = false;
  CommandHandler command_handler;
  WindowCommandHandler window_command_handler;
  // Commands run on up to kWorkers threads, off the loop.
  static constexpr std::size_t kWorkers = 4;
  std::vector<std::thread> workers;
  std::deque<std::function<void()>> jobs;
  std::condition_variable jobs_cv;
  std::size_t idle_workers = 0;
  bool stopping = false;

  void submit(std::function<void()> job) {
    std::lock_guard lock(mu);
    jobs.push_back(std::move(job));
    if (idle_workers == 0 && workers.size() < kWorkers) {
      workers.emplace_back([this] { work(); });
    }
    jobs_cv.notify_one();
  }
  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      ++idle_workers;
      jobs_cv.wait(lock, [&] { return stopping || !jobs.empty(); });
      --idle_workers;
      if (jobs.empty()) return;  // stopping, nothing left
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A failing command must not end the worker.
      }
      lock.lock();
    }
  }
  std::vector<std::shared_ptr<void>> unanswered;  // the calls of commands that never answer
  std::function<void(std::string_view)> menu_handler;
  std::function<void(std::string_view, PageLoadKind)> page_load;
  std::function<void(const ProcessFailure&)> process_failure;
  std::map<std::string, Tray, std::less<>> trays;
  AppMenu app_menu;

  // Loop-thread state.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  GMainLoop* loop = nullptr;

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }

  // Runs `fn` on the loop's thread and waits for it; `fallback` when the loop does not run.
  template <class R>
  R call(const std::function<R()>& fn, R fallback) {
    if (on_loop_thread()) return fn();
    struct Task {
      std::function<R()> fn;
      std::optional<R> result;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
    auto task = std::make_shared<Task>();
    task->fn = fn;
    {
      std::lock_guard lock(mu);
      if (!running) return fallback;
      auto* holder = new std::shared_ptr<Task>(task);
      // Queued for the loop's thread, never run here (see attach_idle).
      attach_idle(
          [](gpointer data) -> gboolean {
            auto& t = *static_cast<std::shared_ptr<Task>*>(data);
            R r = t->fn();
            std::lock_guard l(t->m);
            t->result.emplace(std::move(r));
            t->done = true;
            t->cv.notify_all();
            return G_SOURCE_REMOVE;
          },
          holder, [](gpointer data) { delete static_cast<std::shared_ptr<Task>*>(data); });
    }
    std::unique_lock l(task->m);
    task->cv.wait(l, [&] { return task->done; });
    return std::move(*task->result);
  }

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void notify(Window& w, WindowEventKind kind) {
    auto handlers = w.handlers;
    const std::string label = w.spec.label;
    for (auto& h : handlers) h(WindowEvent{kind, label});
  }

  void deliver(Window& w, std::string_view event, const base::Json& payload) {
    const std::string script = detail::page_deliver_script(base::Json{{"event", std::string(event)}, {"payload", payload}});
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void build_menubar(Window& w);
};

namespace detail {

using Impl = GtkShell::Impl;

struct WindowRef {
  Impl* impl;
  std::string label;
};

void serve_scheme(WebKitURISchemeRequest* request, gpointer data);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
void on_responsive_changed(GObject* view, GParamSpec*, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
void on_destroy(GtkWidget*, gpointer data);
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data);
void set_variant(GtkShell::Impl::Window& w);
void on_realize(GtkWidget*, gpointer data);

}  // namespace detail
}  // namespace platform::shell
