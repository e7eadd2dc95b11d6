// The windowed shell's signal handlers: the application scheme, page loads and web-process
// failures, navigation policy, the pages' bridge, window close, destroy, resize and theme, and
// the menu bar.
#include "platform/gtk/shell_gtk_impl.h"

namespace platform::shell {
namespace detail {

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  std::optional<SchemeResponse> answer;
  if (impl->options.serve) answer = impl->options.serve(path);
  if (!answer) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* body = new std::string(std::move(answer->body));
  GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()),
                                                             [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "tarvik-body", body, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer->status), nullptr);
  if (!answer->content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  std::function<void(std::string_view, PageLoadKind)> handler;
  {
    std::lock_guard lock(ref->impl->mu);
    handler = ref->impl->page_load;
  }
  if (handler) handler(ref->label, event == WEBKIT_LOAD_STARTED ? PageLoadKind::started : PageLoadKind::finished);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  std::function<void(const ProcessFailure&)> handler;
  {
    std::lock_guard lock(ref->impl->mu);
    handler = ref->impl->process_failure;
  }
  if (handler) handler(ProcessFailure{ref->label, 1});
}

void on_responsive_changed(GObject* view, GParamSpec*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) return;
  std::function<void(const ProcessFailure&)> handler;
  {
    std::lock_guard lock(ref->impl->mu);
    handler = ref->impl->process_failure;
  }
  if (handler) handler(ProcessFailure{ref->label, 2});
}

// Only the application's own pages open in a window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  const std::string_view u = uri ? uri : "";
  if (u.substr(0, std::string_view(kOrigin).size()) == kOrigin && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  // A web address goes to the system browser instead.
  auto* ref = static_cast<WindowRef*>(data);
  const bool web = u.substr(0, 8) == "https://" || u.substr(0, 7) == "http://";
  if (web && ref->impl->options.open_external) ref->impl->options.open_external(u);
  return TRUE;
}

// The reply of one invoke, answered once (or dropped with the loop).
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(const std::string& text) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  Impl& impl = *ref->impl;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto refuse = [&](const std::string& why) { pending->answer(base::Json{{"ok", false}, {"error", why}}.dump()); };
  if (!jsc_value_is_string(value)) {
    refuse("the message is not a text");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  auto msg = base::parse_strict(raw ? raw : "");
  g_free(raw);
  if (!msg || !msg->is_object() || !msg->contains("cmd") || !(*msg)["cmd"].is_string()) {
    refuse("the message is not a command");
    return TRUE;
  }
  const std::string cmd = (*msg)["cmd"].get<std::string>();
  const base::Json args = msg->value("args", base::Json::object());
  const std::string label = ref->label;
  GtkShell* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(impl.context), "tarvik-shell"));
  if (cmd == "__emit") {
    // An event a page emits reaches every window.
    if (args.is_object() && args.contains("event") && args["event"].is_string())
      shell->emit(args["event"].get<std::string>(), args.value("payload", base::Json()));
    pending->answer(base::Json{{"ok", true}, {"value", nullptr}}.dump());
    return TRUE;
  }
  WindowCommandHandler wh;
  CommandHandler h;
  {
    std::lock_guard lock(impl.mu);
    wh = impl.window_command_handler;
    h = impl.command_handler;
  }
  if (!wh && !h) {
    refuse("no command handler is registered");
    return TRUE;
  }
  impl.submit([&impl, shell, wh, h, cmd, args, label, pending] {
    base::Result<base::Json> r = wh ? wh(cmd, args, label) : h(cmd, args);
    if (!r && r.error().message == kNoAnswer) {
      // Kept unanswered: a reply dropped unanswered would refuse the page's call.
      std::lock_guard lock(impl.mu);
      impl.unanswered.push_back(pending);
      return;
    }
    std::string text = r ? base::Json{{"ok", true}, {"value", *r}}.dump()
                         : base::Json{{"ok", false}, {"error", r.error().message}}.dump();
    shell->post([pending, text = std::move(text)] { pending->answer(text); });
  });
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  Impl::Window* w = ref->impl->find(ref->label);
  if (!w) return FALSE;
  ref->impl->notify(*w, WindowEventKind::close_requested);
  if (w->spec.hide_on_close) {
    gtk_widget_hide(w->toplevel);
    return TRUE;
  }
  return FALSE;  // destroyed
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  auto it = ref->impl->windows.find(ref->label);
  if (it == ref->impl->windows.end()) return;
  std::unique_ptr<Impl::Window> w = std::move(it->second);
  ref->impl->windows.erase(it);
  ref->impl->notify(*w, WindowEventKind::destroyed);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  Impl::Window* w = ref->impl->find(ref->label);
  if (!w) return FALSE;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (width != w->last_w || height != w->last_h) {
    w->last_w = width;
    w->last_h = height;
    ref->impl->notify(*w, WindowEventKind::resized);
  }
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  if (x != w->last_x || y != w->last_y) {
    w->last_x = x;
    w->last_y = y;
    ref->impl->notify(*w, WindowEventKind::moved);
  }
  return FALSE;
}

void set_variant(Impl::Window& w) {
  GdkWindow* gw = gtk_widget_get_window(w.toplevel);
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  gdk_x11_window_set_theme_variant(gw, w.theme_variant ? const_cast<char*>(w.theme_variant->c_str()) : nullptr);
}

void on_realize(GtkWidget*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (Impl::Window* w = ref->impl->find(ref->label)) set_variant(*w);
}

}  // namespace detail

using namespace detail;

void GtkShell::Impl::build_menubar(Window& w) {
  for (GtkWidget* child : w.submenu_items) gtk_container_remove(GTK_CONTAINER(w.menubar), child);
  w.submenu_items.clear();
  w.menu_items.clear();
  AppMenu menu;
  {
    std::lock_guard lock(mu);
    menu = app_menu;
  }
  for (const Submenu& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* items = gtk_menu_new();
    std::vector<GtkWidget*> handles;
    for (const MenuEntry& e : sub.entries) {
      if (e.kind == MenuEntry::Kind::separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        handles.push_back(nullptr);
        continue;
      }
      GtkWidget* item = gtk_menu_item_new_with_label(e.text.c_str());
      gtk_widget_set_sensitive(item, e.enabled);
      auto* ref = new WindowRef{this, w.spec.label};
      g_object_set_data_full(G_OBJECT(item), "tarvik-id", g_strdup(e.id.c_str()), g_free);
      g_object_set_data(G_OBJECT(item), "tarvik-kind", GINT_TO_POINTER(static_cast<int>(e.kind)));
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
            auto* r = static_cast<WindowRef*>(data);
            const auto kind = static_cast<MenuEntry::Kind>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "tarvik-kind")));
            Impl::Window* win = r->impl->find(r->label);
            if (kind == MenuEntry::Kind::close_window) {
              if (win) gtk_window_close(GTK_WINDOW(win->toplevel));
              return;
            }
            if (kind == MenuEntry::Kind::about) return;  // shown by the about handler below
            std::function<void(std::string_view)> handler;
            {
              std::lock_guard lock(r->impl->mu);
              handler = r->impl->menu_handler;
            }
            const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tarvik-id"));
            if (handler && id) handler(id);
          }),
          ref, [](gpointer p, GClosure*) { delete static_cast<WindowRef*>(p); }, GConnectFlags{});
      if (e.kind == MenuEntry::Kind::about) {
        using About = std::pair<AboutInfo, std::function<void(std::string_view)>>;
        auto* about = new About(e.about, options.open_external);
        g_signal_connect_data(
            item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              const auto* a = static_cast<About*>(data);
              show_about_dialog(a->first, a->second);
            }),
            about, [](gpointer p, GClosure*) { delete static_cast<About*>(p); }, GConnectFlags{});
      }
      if (!e.accelerator.empty()) {
        // "CmdOrCtrl+," is Ctrl and the comma key here.
        guint key = 0;
        GdkModifierType mods{};
        std::string accel_text = e.accelerator;
        if (accel_text == "CmdOrCtrl+,") accel_text = "<Control>comma";
        gtk_accelerator_parse(accel_text.c_str(), &key, &mods);
        if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
      handles.push_back(item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(w.menubar), top);
    w.submenu_items.push_back(top);
    w.menu_items.push_back(std::move(handles));
  }
  gtk_widget_show_all(w.menubar);
}

}  // namespace platform::shell
