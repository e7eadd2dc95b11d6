// tarvik-tray-host: owns org.kde.StatusNotifierWatcher on the session bus, as a desktop's
// tray host does, and prints one line "registered <bus name> <object path>" for each item
// that registers. Tests then read and drive the item with gdbus. Stops on SIGTERM or
// SIGINT (exit 0); exits 1 when the name cannot be owned.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

GMainLoop* g_loop = nullptr;
int g_exit = 0;

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item names its object path, or its bus name (then the path is the default one).
    std::string s = service ? service : "";
    std::string name = sender ? sender : "", path = "/StatusNotifierItem";
    if (!s.empty() && s[0] == '/') path = s;
    else if (!s.empty()) name = s;
    std::printf("registered %s %s\n", name.c_str(), path.c_str());
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer) {
  const std::string p = property;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "tarvik-tray-host: no session bus (%s)\n", error ? error->message : "unknown");
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "tarvik-tray-host: the watcher's name is taken\n");
        g_exit = 1;
        g_main_loop_quit(g_loop);
      },
      nullptr, nullptr);
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(sig, +[](gpointer) -> gboolean {
      g_main_loop_quit(g_loop);
      return G_SOURCE_REMOVE;
    }, nullptr);
  g_main_loop_run(g_loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return g_exit;
}
