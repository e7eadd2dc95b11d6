#include "platform/gtk/shell_gtk.h"

#include "platform/gtk/shell_gtk_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/embed.h"

TARVIK_EMBEDDED(tarvik_host_bridge_js)
TARVIK_EMBEDDED(tarvik_bridge_contract_json)

namespace platform::shell {

using namespace detail;

namespace {

// GLib takes one writer per process: it hands every message to the latest shell's sink.
std::mutex g_log_mu;
std::function<void(int, std::string_view, std::string_view)> g_library_log;

GLogWriterOutput write_library_log(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  std::function<void(int, std::string_view, std::string_view)> sink;
  {
    std::lock_guard lock(g_log_mu);
    sink = g_library_log;
  }
  if (!sink) return g_log_writer_default(flags, fields, n, nullptr);
  std::string_view domain, message;
  for (gsize i = 0; i < n; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length != -1) continue;  // only text fields
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  const int level = (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) ? 0
                    : (flags & G_LOG_LEVEL_WARNING)                      ? 1
                    : (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) ? 2
                                                                          : 3;
  sink(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

namespace detail {

namespace {
const base::Json& bridge_contract() {
  static const base::Json contract = [] {
    auto parsed = base::parse_strict(tarvik_bridge_contract_json_view());
    // The contract is part of the build; a broken one is a build fault.
    if (!parsed || !parsed->is_object() || !base::find_string(*parsed, "global") ||
        !base::find_string(*parsed, "deliver"))
      std::abort();
    return std::move(*parsed);
  }();
  return contract;
}
}  // namespace

std::string page_bridge_script(std::string_view version) {
  // The transport: each message is a script message of the handler "tarvik", answered with
  // the answer text; events are pushed by page_deliver_script.
  const std::string transport = "{ send: (text) => window.webkit.messageHandlers.tarvik.postMessage(text), version: () => " +
                                base::Json(std::string(version)).dump() + " }";
  return "(" + std::string(tarvik_host_bridge_js_view()) + ")(" + bridge_contract().dump() + ", " + transport + ");";
}

std::vector<std::string> page_languages(const char* const* names) {
  std::vector<std::string> tags;
  for (; names && *names; ++names) {
    std::string_view n = *names;
    // "de_DE.UTF-8", "de_DE@euro": GLib lists the bare forms too.
    if (n == "C" || n == "POSIX" || n.find_first_of(".@") != std::string_view::npos || n.empty()) continue;
    std::string tag(n);
    for (char& c : tag)
      if (c == '_') c = '-';
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

std::string page_deliver_script(const base::Json& message) {
  const std::string deliver = "window[" + base::Json(*base::find_string(bridge_contract(), "deliver")).dump() + "]";
  return deliver + " && " + deliver + "(" + message.dump(-1, ' ', true) + ");";
}

WindowSize window_size_for_text(const WindowSpec& spec, double text_scale, std::optional<WindowSize> work_area) {
  const double scale = std::isfinite(text_scale) && text_scale > 0 ? text_scale : 1.0;
  auto scaled = [scale](double css, int bound) {
    const int px = css > 0 ? static_cast<int>(std::ceil(css * scale - 1e-9)) : 0;
    return bound > 0 ? std::min(px, bound) : px;
  };
  const int bound_w = work_area ? work_area->width : 0, bound_h = work_area ? work_area->height : 0;
  return WindowSize{scaled(spec.width, bound_w), scaled(spec.height, bound_h), scaled(spec.min_width, bound_w),
                    scaled(spec.min_height, bound_h)};
}

double text_scale() {
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::optional<WindowSize> work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return WindowSize{area.width, area.height, 0, 0};
}

}  // namespace detail

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->loop_thread = std::this_thread::get_id();
}

namespace {

void set_default_window_icon(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

}  // namespace

base::Result<std::unique_ptr<GtkShell>> GtkShell::create(GtkShellOptions options) {
  if (options.library_log) {
    static std::once_flag once;
    {
      std::lock_guard lock(g_log_mu);
      g_library_log = options.library_log;
    }
    std::call_once(once, [] { g_log_set_writer_func(write_library_log, nullptr, nullptr); });
  }
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("gtk could not open the display");
  if (!options.window_icon_png.empty()) set_default_window_icon(options.window_icon_png);
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(options)));
  Impl& impl = *shell->impl_;
  impl.context = webkit_web_context_new();
  // The pages' languages (navigator.languages) are the session's: LANGUAGE, LC_ALL,
  // LC_MESSAGES and LANG, as GLib reads them.
  {
    std::vector<std::string> tags = page_languages(g_get_language_names());
    std::vector<const gchar*> list;
    for (const auto& t : tags) list.push_back(t.c_str());
    list.push_back(nullptr);
    if (!tags.empty()) webkit_web_context_set_preferred_languages(impl.context, list.data());
  }
  g_object_set_data(G_OBJECT(impl.context), "tarvik-shell", shell.get());
  webkit_web_context_register_uri_scheme(impl.context, kScheme, serve_scheme, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  impl.accel = gtk_accel_group_new();
  impl.loop = g_main_loop_new(nullptr, FALSE);
  return shell;
}

GtkShell::~GtkShell() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    workers.swap(impl_->workers);
  }
  impl_->jobs_cv.notify_all();
  for (auto& t : workers) t.join();
  if (impl_->options.library_log) {
    // Messages after this shell go to standard error again.
    std::lock_guard lock(g_log_mu);
    g_library_log = nullptr;
  }
  // A window's destroy handler erases it from the map; each one leaves the map before its
  // toplevel goes, so no iterator is held across the handler and none is told of the teardown.
  while (!impl_->windows.empty()) {
    auto node = impl_->windows.extract(impl_->windows.begin());
    if (node.mapped() && node.mapped()->toplevel) gtk_widget_destroy(node.mapped()->toplevel);
  }
  if (impl_->accel) g_object_unref(impl_->accel);
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

RunOutcome GtkShell::run(std::function<void(const RunEvent&)> on_event) {
  Impl& impl = *impl_;
  guint sig_sources[3] = {0, 0, 0};
  if (impl.options.quit_on_signals) {
    int i = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      sig_sources[i++] = g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->request_exit(0);
        return G_SOURCE_CONTINUE;
      }, this);
    }
  }
  {
    std::lock_guard lock(impl.mu);
    impl.running = true;
  }
  if (on_event) on_event(RunEvent{RunEventKind::ready, 0});
  // A quit of the loop before it runs is lost, so an exit asked for until then is looked
  // at again from inside the loop.
  attach_idle(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        std::lock_guard lock(self->impl_->mu);
        if (self->impl_->exit_code) g_main_loop_quit(self->impl_->loop);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(impl.loop);
  int code;
  {
    std::lock_guard lock(impl.mu);
    impl.running = false;
    code = impl.exit_code.value_or(0);
  }
  // Calls queued before the loop stopped still get their answer.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  // GDBus writes on a thread of its own: the answer to a tray menu's Quit would otherwise
  // be lost with the process, and its caller told that the agent left without replying.
  std::vector<std::shared_ptr<SniTray>> trays;
  {
    std::lock_guard lock(impl.mu);
    for (auto& [id, tray] : impl.trays)
      if (tray.sni) trays.push_back(tray.sni);
  }
  for (const auto& t : trays) t->flush();
  if (on_event) {
    on_event(RunEvent{RunEventKind::exit_requested, code});
    on_event(RunEvent{RunEventKind::exit, code});
  }
  for (guint s : sig_sources)
    if (s) g_source_remove(s);
  RunOutcome out;
  std::lock_guard lock(impl.mu);
  impl.ended = true;
  out.exit_code = code;
  out.restart = impl.restart;
  return out;
}

void GtkShell::post(std::function<void()> task) {
  std::lock_guard lock(impl_->mu);
  if (impl_->ended || impl_->exit_code) return;
  auto* holder = new std::function<void()>(std::move(task));
  // Always queued: g_main_context_invoke would run the task on the calling thread while
  // the loop's thread does not hold the context (before the loop runs, during setup).
  attach_idle(
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // A failing task must not end the loop.
        }
        return G_SOURCE_REMOVE;
      },
      holder, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::request_exit(int code) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->exit_code) return;
    impl_->exit_code = code;
  }
  g_main_loop_quit(impl_->loop);  // thread-safe
}

void GtkShell::request_restart() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->exit_code) return;
    impl_->exit_code = 0;
    impl_->restart = true;
  }
  g_main_loop_quit(impl_->loop);
}

void GtkShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->command_handler = std::move(handler);
}

void GtkShell::set_window_command_handler(WindowCommandHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->window_command_handler = std::move(handler);
}

void GtkShell::set_menu_handler(std::function<void(std::string_view)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->menu_handler = std::move(handler);
}

base::Status GtkShell::create_tray(TrayIconSpec spec) {
  if (spec.id.empty()) return base::fail("a tray icon needs an identifier");
  if (spec.width <= 0 || spec.height <= 0 ||
      spec.rgba.size() != static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(spec.height) * 4)
    return base::fail("the tray image is not width x height RGBA pixels");
  const std::string id = spec.id;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->trays.count(spec.id)) return base::fail("a tray icon with this identifier exists already");
    impl_->trays.emplace(id, Impl::Tray{spec, true, nullptr});
  }
  return impl_->call<base::Status>(
      [this, id, spec]() -> base::Status {
        auto sni = std::make_shared<SniTray>(spec, impl_->options.notice, impl_->options.open_external);
        std::lock_guard lock(impl_->mu);
        auto it = impl_->trays.find(id);
        if (it != impl_->trays.end()) it->second.sni = std::move(sni);
        return {};
      },
      base::Status{});
}

namespace {
// Runs `fn` with the tray's item on the loop's thread.
template <class F>
void with_sni(GtkShell::Impl& impl, const std::string& tray_id, F fn) {
  impl.call<bool>(
      [&impl, tray_id, fn]() {
        std::shared_ptr<SniTray> sni;
        {
          std::lock_guard lock(impl.mu);
          auto it = impl.trays.find(tray_id);
          if (it != impl.trays.end()) sni = it->second.sni;
        }
        if (sni) fn(*sni);
        return true;
      },
      false);
}
}  // namespace

base::Status GtkShell::set_tray_menu(std::string_view tray_id, Menu menu) {
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->trays.find(tray_id);
    if (it == impl_->trays.end()) return base::fail("no tray icon with this identifier");
    it->second.spec.menu = menu;
  }
  with_sni(*impl_, std::string(tray_id), [menu](SniTray& t) { t.set_menu(menu); });
  return {};
}

namespace {
MenuEntry* find_item(Menu& menu, std::string_view id) {
  for (MenuEntry& e : menu)
    if (e.kind == MenuEntry::Kind::item && e.id == id) return &e;
  return nullptr;
}
}  // namespace

base::Status GtkShell::set_item_text(const MenuItemRef& item, std::string text) {
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->trays.find(item.tray_id);
    if (it == impl_->trays.end()) return base::fail("no tray icon with this identifier");
    MenuEntry* e = find_item(it->second.spec.menu, item.item_id);
    if (!e) return base::fail("no menu item with this identifier");
    e->text = text;
  }
  with_sni(*impl_, item.tray_id, [id = item.item_id, text](SniTray& t) { t.set_item_text(id, text); });
  return {};
}

base::Status GtkShell::set_item_enabled(const MenuItemRef& item, bool enabled) {
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->trays.find(item.tray_id);
    if (it == impl_->trays.end()) return base::fail("no tray icon with this identifier");
    MenuEntry* e = find_item(it->second.spec.menu, item.item_id);
    if (!e) return base::fail("no menu item with this identifier");
    e->enabled = enabled;
  }
  with_sni(*impl_, item.tray_id, [id = item.item_id, enabled](SniTray& t) { t.set_item_enabled(id, enabled); });
  return {};
}

base::Status GtkShell::set_tray_visible(std::string_view tray_id, bool visible) {
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->trays.find(tray_id);
    if (it == impl_->trays.end()) return base::fail("no tray icon with this identifier");
    it->second.visible = visible;
  }
  with_sni(*impl_, std::string(tray_id), [visible](SniTray& t) { t.set_visible(visible); });
  return {};
}

std::optional<bool> GtkShell::tray_visible(std::string_view tray_id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->trays.find(tray_id);
  if (it == impl_->trays.end()) return std::nullopt;
  return it->second.visible;
}

bool GtkShell::has_window(std::string_view label) const {
  const std::string l(label);
  return impl_->call<bool>([this, l] { return impl_->find(l) != nullptr; }, false);
}

void GtkShell::emit(std::string_view event, const base::Json& payload) {
  const std::string e(event);
  impl_->call<bool>(
      [this, e, payload] {
        for (auto& [label, w] : impl_->windows) impl_->deliver(*w, e, payload);
        return true;
      },
      false);
  if (impl_->options.on_emit) impl_->options.on_emit(event, payload);
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const base::Json& payload) {
  const std::string l(label), e(event);
  impl_->call<bool>(
      [this, l, e, payload] {
        if (Impl::Window* w = impl_->find(l)) impl_->deliver(*w, e, payload);
        return true;
      },
      false);
}

base::Status GtkShell::set_app_menu(AppMenu menu) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->app_menu = std::move(menu);
  }
  return impl_->call<base::Status>(
      [this]() -> base::Status {
        for (auto& [label, w] : impl_->windows) impl_->build_menubar(*w);
        return {};
      },
      base::Status{});
}

base::Status GtkShell::set_app_menu_text(const AppMenuRef& ref, std::string text) {
  {
    std::lock_guard lock(impl_->mu);
    if (ref.submenu >= impl_->app_menu.size()) return base::fail("no such submenu");
    Submenu& sub = impl_->app_menu[ref.submenu];
    if (!ref.entry) {
      sub.title = text;
    } else {
      if (*ref.entry >= sub.entries.size() || sub.entries[*ref.entry].kind == MenuEntry::Kind::separator)
        return base::fail("no such menu entry");
      sub.entries[*ref.entry].text = text;
    }
  }
  return impl_->call<base::Status>(
      [this, ref, text]() -> base::Status {
        for (auto& [label, w] : impl_->windows) {
          if (ref.submenu >= w->submenu_items.size()) continue;
          GtkWidget* item = !ref.entry ? w->submenu_items[ref.submenu]
                                       : (*ref.entry < w->menu_items[ref.submenu].size()
                                              ? w->menu_items[ref.submenu][*ref.entry]
                                              : nullptr);
          if (item) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
        }
        return {};
      },
      base::Status{});
}

base::Status GtkShell::create_window(WindowSpec spec) {
  if (spec.label.empty()) return base::fail("a window needs a label");
  return impl_->call<base::Status>(
      [this, spec]() -> base::Status {
        Impl& impl = *impl_;
        if (impl.find(spec.label)) return base::fail("a window with this label exists already");
        auto w = std::make_unique<Impl::Window>();
        w->spec = spec;
        w->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(w->toplevel), spec.title.c_str());
        // The sizes are the page's, in CSS pixels at normal text size; the page is zoomed
        // with the session's text scale (GDK_DPI_SCALE, the desktop's text scaling), so the
        // window grows with it, within the monitor's work area.
        const WindowSize size = window_size_for_text(spec, text_scale(), work_area());
        gtk_window_set_default_size(GTK_WINDOW(w->toplevel), size.width, size.height);
        gtk_window_set_resizable(GTK_WINDOW(w->toplevel), spec.resizable);
        gtk_window_set_decorated(GTK_WINDOW(w->toplevel), spec.decorated);
        if (spec.centered) gtk_window_set_position(GTK_WINDOW(w->toplevel), GTK_WIN_POS_CENTER);
        if (size.min_width > 0 || size.min_height > 0) {
          GdkGeometry geom{};
          geom.min_width = size.min_width;
          geom.min_height = size.min_height;
          gtk_window_set_geometry_hints(GTK_WINDOW(w->toplevel), nullptr, &geom, GDK_HINT_MIN_SIZE);
        }
        gtk_window_add_accel_group(GTK_WINDOW(w->toplevel), impl.accel);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        w->menubar = gtk_menu_bar_new();
        gtk_box_pack_start(GTK_BOX(box), w->menubar, FALSE, FALSE, 0);
        w->content = webkit_user_content_manager_new();
        {
          const std::string script = page_bridge_script(impl.options.version);
          WebKitUserScript* us =
              webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
          webkit_user_content_manager_add_script(w->content, us);
          webkit_user_script_unref(us);
          webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "tarvik", nullptr);
          g_signal_connect_data(w->content, "script-message-with-reply-received::tarvik",
                                G_CALLBACK(on_script_message), new WindowRef{&impl, spec.label},
                                [](gpointer p, GClosure*) { delete static_cast<WindowRef*>(p); }, GConnectFlags{});
        }
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                               "user-content-manager", w->content, nullptr));
        g_object_unref(w->content);
        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(w->toplevel), box);

        auto ref_for = [&](void) { return new WindowRef{&impl, spec.label}; };
        auto del = [](gpointer p, GClosure*) { delete static_cast<WindowRef*>(p); };
        g_signal_connect_data(w->view, "load-changed", G_CALLBACK(on_load_changed), ref_for(), del, GConnectFlags{});
        g_signal_connect_data(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), ref_for(),
                              del, GConnectFlags{});
        g_signal_connect_data(w->view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                              ref_for(), del, GConnectFlags{});
        g_signal_connect_data(w->view, "decide-policy", G_CALLBACK(on_decide_policy), ref_for(), del, GConnectFlags{});
        g_signal_connect_data(w->toplevel, "delete-event", G_CALLBACK(on_delete_event), ref_for(), del,
                              GConnectFlags{});
        g_signal_connect_data(w->toplevel, "destroy", G_CALLBACK(on_destroy), ref_for(), del, GConnectFlags{});
        g_signal_connect_data(w->toplevel, "configure-event", G_CALLBACK(on_configure), ref_for(), del,
                              GConnectFlags{});
        g_signal_connect_data(w->toplevel, "realize", G_CALLBACK(on_realize), ref_for(), del, GConnectFlags{});

        Impl::Window& ref = *w;
        impl.windows.emplace(spec.label, std::move(w));
        impl.build_menubar(ref);
        const std::string uri = std::string(kOrigin) + spec.url;
        webkit_web_view_load_uri(ref.view, uri.c_str());
        gtk_widget_show_all(box);
        if (spec.visible) {
          gtk_widget_show(ref.toplevel);
          if (spec.focused) gtk_window_present(GTK_WINDOW(ref.toplevel));
        }
        return {};
      },
      base::fail("the shell's loop is not running"));
}

namespace {
base::Status no_window() { return base::fail("no window with this label"); }
}  // namespace

#define TARVIK_ON_WINDOW(label, body)                                                 \
  const std::string l_(label);                                                        \
  return impl_->call<base::Status>(                                                   \
      [&, l_]() -> base::Status {                                                     \
        Impl::Window* w = impl_->find(l_);                                            \
        if (!w) return no_window();                                                   \
        body;                                                                         \
        return {};                                                                    \
      },                                                                              \
      base::fail("the shell's loop is not running"))

base::Status GtkShell::show_window(std::string_view label) { TARVIK_ON_WINDOW(label, gtk_widget_show(w->toplevel)); }
base::Status GtkShell::hide_window(std::string_view label) { TARVIK_ON_WINDOW(label, gtk_widget_hide(w->toplevel)); }
base::Status GtkShell::focus_window(std::string_view label) {
  TARVIK_ON_WINDOW(label, gtk_window_present_with_time(GTK_WINDOW(w->toplevel), GDK_CURRENT_TIME));
}
base::Status GtkShell::unminimize_window(std::string_view label) {
  TARVIK_ON_WINDOW(label, gtk_window_deiconify(GTK_WINDOW(w->toplevel)));
}
base::Status GtkShell::close_window(std::string_view label) {
  TARVIK_ON_WINDOW(label, gtk_window_close(GTK_WINDOW(w->toplevel)));
}
base::Status GtkShell::set_window_title(std::string_view label, std::string title) {
  TARVIK_ON_WINDOW(label, gtk_window_set_title(GTK_WINDOW(w->toplevel), title.c_str()));
}
base::Status GtkShell::set_window_inner_size(std::string_view label, double width, double height) {
  TARVIK_ON_WINDOW(label, gtk_window_resize(GTK_WINDOW(w->toplevel), static_cast<int>(std::lround(width)),
                                            static_cast<int>(std::lround(height))));
}
base::Status GtkShell::set_window_position(std::string_view label, double x, double y) {
  TARVIK_ON_WINDOW(label, gtk_window_move(GTK_WINDOW(w->toplevel), static_cast<int>(std::lround(x)),
                                          static_cast<int>(std::lround(y))));
}
base::Result<WindowPosition> GtkShell::window_position(std::string_view label) const {
  const std::string l(label);
  return impl_->call<base::Result<WindowPosition>>(
      [this, l]() -> base::Result<WindowPosition> {
        Impl::Window* w = impl_->find(l);
        if (!w) return base::fail("no window with this label");
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w->toplevel), &x, &y);
        return WindowPosition{static_cast<double>(x), static_cast<double>(y)};
      },
      base::fail("the shell's loop is not running"));
}
base::Status GtkShell::set_window_theme(std::string_view label, WindowTheme theme) {
  TARVIK_ON_WINDOW(label, {
    w->theme_variant = theme == WindowTheme::dark    ? std::optional<std::string>("dark")
                       : theme == WindowTheme::light ? std::optional<std::string>("light")
                                                     : std::nullopt;
    set_variant(*w);
    // The variant above reaches the title bar only; the widgets (the menu bar) follow the
    // theme's dark variant through the settings, which hold for the application.
    GtkSettings* settings = gtk_settings_get_default();
    if (!impl_->session_prefers_dark) {
      gboolean dark = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
      impl_->session_prefers_dark = dark != FALSE;
    }
    const bool dark = theme == WindowTheme::dark    ? true
                      : theme == WindowTheme::light ? false
                                                    : *impl_->session_prefers_dark;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  });
}
base::Status GtkShell::on_window_event(std::string_view label, std::function<void(const WindowEvent&)> handler) {
  TARVIK_ON_WINDOW(label, w->handlers.push_back(handler));
}
base::Status GtkShell::terminate_web_process(std::string_view label) {
  TARVIK_ON_WINDOW(label, webkit_web_view_terminate_web_process(w->view));
}

base::Result<PhysicalSize> GtkShell::window_inner_size(std::string_view label) const {
  const std::string l(label);
  return impl_->call<base::Result<PhysicalSize>>(
      [this, l]() -> base::Result<PhysicalSize> {
        Impl::Window* w = impl_->find(l);
        if (!w) return base::fail("no window with this label");
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w->toplevel), &width, &height);
        const int scale = gtk_widget_get_scale_factor(w->toplevel);
        return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                            static_cast<std::uint32_t>(std::max(0, height * scale))};
      },
      base::fail("the shell's loop is not running"));
}

base::Result<double> GtkShell::window_scale_factor(std::string_view label) const {
  const std::string l(label);
  return impl_->call<base::Result<double>>(
      [this, l]() -> base::Result<double> {
        Impl::Window* w = impl_->find(l);
        if (!w) return base::fail("no window with this label");
        return static_cast<double>(gtk_widget_get_scale_factor(w->toplevel));
      },
      base::fail("the shell's loop is not running"));
}

void GtkShell::set_page_load_handler(std::function<void(std::string_view, PageLoadKind)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->page_load = std::move(handler);
}

void GtkShell::set_process_failure_handler(std::function<void(const ProcessFailure&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->process_failure = std::move(handler);
}

std::optional<std::string> GtkShell::window_title(std::string_view label) const {
  const std::string l(label);
  return impl_->call<std::optional<std::string>>(
      [this, l]() -> std::optional<std::string> {
        Impl::Window* w = impl_->find(l);
        if (!w) return std::nullopt;
        const char* t = gtk_window_get_title(GTK_WINDOW(w->toplevel));
        return std::string(t ? t : "");
      },
      std::nullopt);
}

std::optional<std::string> GtkShell::theme_variant(std::string_view label) const {
  const std::string l(label);
  return impl_->call<std::optional<std::string>>(
      [this, l]() -> std::optional<std::string> {
        Impl::Window* w = impl_->find(l);
        return w ? w->theme_variant : std::nullopt;
      },
      std::nullopt);
}

bool GtkShell::window_visible(std::string_view label) const {
  const std::string l(label);
  return impl_->call<bool>(
      [this, l] {
        Impl::Window* w = impl_->find(l);
        return w && gtk_widget_get_visible(w->toplevel);
      },
      false);
}

std::optional<std::string> GtkShell::window_uri(std::string_view label) const {
  const std::string l(label);
  return impl_->call<std::optional<std::string>>(
      [this, l]() -> std::optional<std::string> {
        Impl::Window* w = impl_->find(l);
        if (!w) return std::nullopt;
        const char* u = webkit_web_view_get_uri(w->view);
        return std::string(u ? u : "");
      },
      std::nullopt);
}

unsigned long GtkShell::x11_window(std::string_view label) const {
  const std::string l(label);
  return impl_->call<unsigned long>(
      [this, l]() -> unsigned long {
        Impl::Window* w = impl_->find(l);
        if (!w) return 0;
        GdkWindow* gw = gtk_widget_get_window(w->toplevel);
        if (!gw || !GDK_IS_X11_WINDOW(gw)) return 0;
        return static_cast<unsigned long>(gdk_x11_window_get_xid(gw));
      },
      0UL);
}

void GtkShell::evaluate_in_page(std::string_view label, std::string body,
                                std::function<void(base::Result<std::string>)> done) {
  struct Call {
    std::function<void(base::Result<std::string>)> done;
  };
  const std::string l(label);
  post([this, l, body = std::move(body), done = std::move(done)]() mutable {
    Impl::Window* w = impl_->find(l);
    if (!w) {
      done(base::fail("no window with this label"));
      return;
    }
    auto* call = new Call{std::move(done)};
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> c(static_cast<Call*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            std::string why = error ? error->message : "the script failed";
            if (error) g_error_free(error);
            c->done(base::fail(why));
            return;
          }
          std::string text = "null";
          if (!jsc_value_is_undefined(value)) {
            if (gchar* json = jsc_value_to_json(value, 0)) {
              text = json;
              g_free(json);
            }
          }
          g_object_unref(value);
          c->done(std::move(text));
        },
        call);
  });
}

std::vector<std::vector<std::string>> GtkShell::menu_bar_labels(std::string_view label) const {
  const std::string l(label);
  using Labels = std::vector<std::vector<std::string>>;
  return impl_->call<Labels>(
      [this, l]() -> Labels {
        Labels out;
        Impl::Window* w = impl_->find(l);
        if (!w) return out;
        for (std::size_t i = 0; i < w->submenu_items.size(); ++i) {
          std::vector<std::string> sub;
          const char* title = gtk_menu_item_get_label(GTK_MENU_ITEM(w->submenu_items[i]));
          sub.emplace_back(title ? title : "");
          for (GtkWidget* item : w->menu_items[i]) {
            const char* text = item ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
            sub.emplace_back(text ? text : "");
          }
          out.push_back(std::move(sub));
        }
        return out;
      },
      Labels{});
}

}  // namespace platform::shell
