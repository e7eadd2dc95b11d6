#include "platform/gtk/tray_sni.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <map>

namespace platform::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

std::atomic<bool> g_no_watcher_logged{false};
std::atomic<int> g_item_counter{0};

}  // namespace

void show_about_dialog(const AboutInfo& a, std::function<void(std::string_view)> open_link) {
  // One About box at a time; it lives beside the program's loop (no loop of its own), so
  // the tray and the windows keep working while it is open.
  static GtkWidget* open = nullptr;
  if (open) {
    gtk_window_present(GTK_WINDOW(open));
    return;
  }
  GtkWidget* dlg = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dlg), a.name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dlg), a.version.c_str());
  gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dlg), a.comments.c_str());
  // GTK puts the address into the link's markup as it is: its "&" and quotes are escaped
  // here, and the label shown is GTK's to escape.
  gchar* href = g_markup_escape_text(a.website.c_str(), -1);
  gtk_about_dialog_set_website(GTK_ABOUT_DIALOG(dlg), href);
  g_free(href);
  gtk_about_dialog_set_website_label(GTK_ABOUT_DIALOG(dlg), a.website_label.c_str());
  // GTK would start the browser itself (unlogged, its process left to whoever adopts it);
  // the link goes to the program's opener, and none at all leaves it unopened.
  using Opener = std::function<void(std::string_view)>;
  g_signal_connect_data(dlg, "activate-link", G_CALLBACK(+[](GtkAboutDialog*, gchar* uri, gpointer data) -> gboolean {
                          const auto* opener = static_cast<Opener*>(data);
                          if (*opener && uri) (*opener)(uri);
                          return TRUE;
                        }),
                        new Opener(std::move(open_link)), [](gpointer p, GClosure*) { delete static_cast<Opener*>(p); },
                        GConnectFlags{});
  g_signal_connect_swapped(dlg, "response", G_CALLBACK(gtk_widget_destroy), dlg);
  g_signal_connect(dlg, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { open = nullptr; }), nullptr);
  open = dlg;
  gtk_widget_show(dlg);
}

std::string argb32_network_order(const std::vector<std::uint8_t>& rgba) {
  std::string out(rgba.size(), '\0');
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = static_cast<char>(rgba[i + 3]);
    out[i + 1] = static_cast<char>(rgba[i]);
    out[i + 2] = static_cast<char>(rgba[i + 1]);
    out[i + 3] = static_cast<char>(rgba[i + 2]);
  }
  return out;
}

struct SniTray::State {
  TrayIconSpec spec;
  std::function<void(std::string_view)> log;
  std::function<void(std::string_view)> open_link;
  std::string bus_name;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  bool watcher_present = false;
  bool name_owned = false;
  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  std::map<std::string, DbusmenuMenuitem*, std::less<>> items;
  std::string pixmap;

  void register_with_watcher() {
    if (!bus || !watcher_present || !name_owned) return;
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  void own() {
    if (own_id || !bus) return;
    own_id = g_bus_own_name_on_connection(
        bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* s = static_cast<State*>(data);
          s->name_owned = true;
          s->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->name_owned = false; }, this,
        nullptr);
  }

  void unown() {
    if (!own_id) return;
    g_bus_unown_name(own_id);
    own_id = 0;
    name_owned = false;
  }
};

namespace {

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  const std::string_view p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(s->spec.id.c_str());
  if (p == "Title") return g_variant_new_string(s->spec.tooltip.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "IconName") return g_variant_new_string("");
  auto pixmaps = [s]() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s->pixmap.data(), s->pixmap.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", s->spec.width, s->spec.height, bytes);
    return g_variant_builder_end(&b);
  };
  if (p == "IconPixmap") return pixmaps();
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), s->spec.tooltip.c_str(), "");
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  return nullptr;
}

void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  // Activate is the left button's release; the menu opens through the host's dbusmenu.
  if (std::string_view(method) == "Activate" && s->spec.on_click) s->spec.on_click();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {call_method, get_property, nullptr, {}};

}  // namespace

SniTray::SniTray(const TrayIconSpec& spec, std::function<void(std::string_view)> log,
                 std::function<void(std::string_view)> open_link)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.spec = spec;
  s.log = std::move(log);
  s.open_link = std::move(open_link);
  s.pixmap = argb32_network_order(spec.rgba);
  s.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_item_counter);
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  s.server = dbusmenu_server_new(kMenuPath);
  set_menu(spec.menu);
  if (!s.bus) {
    if (!g_no_watcher_logged.exchange(true) && s.log)
      s.log("tray: no StatusNotifierWatcher on the session bus; the tray icon is not shown");
    return;
  }
  s.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  s.object_id = g_dbus_connection_register_object(s.bus, kItemPath, s.node->interfaces[0], &kVTable, &s, nullptr,
                                                  nullptr);
  s.watch_id = g_bus_watch_name_on_connection(
      s.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* st = static_cast<State*>(data);
        st->watcher_present = true;
        st->register_with_watcher();
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* st = static_cast<State*>(data);
        st->watcher_present = false;
        if (!g_no_watcher_logged.exchange(true) && st->log)
          st->log("tray: no StatusNotifierWatcher on the session bus; the tray icon is not shown");
      },
      &s, nullptr);
  s.own();
}

void SniTray::flush() {
  if (state_->bus) g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
}

SniTray::~SniTray() {
  State& s = *state_;
  s.unown();
  if (s.watch_id) g_bus_unwatch_name(s.watch_id);
  if (s.object_id) g_dbus_connection_unregister_object(s.bus, s.object_id);
  if (s.node) g_dbus_node_info_unref(s.node);
  if (s.root) g_object_unref(s.root);
  if (s.server) g_object_unref(s.server);
  if (s.bus) g_object_unref(s.bus);
}

void SniTray::set_menu(const Menu& menu) {
  State& s = *state_;
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  s.items.clear();
  for (const MenuEntry& e : menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (e.kind == MenuEntry::Kind::separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e.text.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, e.enabled);
      if (e.kind == MenuEntry::Kind::item) {
        s.items[e.id] = item;
        auto* id = g_strdup(e.id.c_str());
        g_object_set_data_full(G_OBJECT(item), "tarvik-id", id, g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer data) {
                           auto* st = static_cast<State*>(data);
                           const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tarvik-id"));
                           if (st->spec.on_menu && item_id) st->spec.on_menu(item_id);
                         }),
                         &s);
      } else if (e.kind == MenuEntry::Kind::about) {
        using About = std::pair<AboutInfo, std::function<void(std::string_view)>>;
        auto* about = new About(e.about, s.open_link);
        g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                              G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                                const auto* a = static_cast<About*>(data);
                                show_about_dialog(a->first, a->second);
                              }),
                              about, [](gpointer p, GClosure*) { delete static_cast<About*>(p); }, GConnectFlags{});
      }
    }
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  dbusmenu_server_set_root(s.server, root);
  if (s.root) g_object_unref(s.root);
  s.root = root;
  s.spec.menu = menu;
}

void SniTray::set_item_text(std::string_view item_id, const std::string& text) {
  auto it = state_->items.find(item_id);
  if (it != state_->items.end()) dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
}

void SniTray::set_item_enabled(std::string_view item_id, bool enabled) {
  auto it = state_->items.find(item_id);
  if (it != state_->items.end())
    dbusmenu_menuitem_property_set_bool(it->second, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
}

void SniTray::set_visible(bool visible) {
  if (visible) {
    state_->own();
  } else {
    state_->unown();
  }
}

}  // namespace platform::shell
