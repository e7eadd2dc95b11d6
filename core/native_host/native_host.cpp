#include "core/native_host/native_host.h"

#include "base/utf8.h"
#include "core/browsers/browsers.h"

namespace native_host {
namespace {

std::vector<HostRegistration> entries_for(std::string_view host, Hive hive, const fs::path& folder) {
  std::vector<HostRegistration> out;
  for (const Browser& b : kBrowsers) {
    out.push_back({std::string(b.registry_key) + "\\" + std::string(host), manifest_file_path(folder, b.firefox, host),
                   std::string(b.name), std::string(host), hive, b.firefox});
  }
  return out;
}

bool begins_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

base::Json error_reply(std::string_view text) { return base::Json{{"error", text}, {"type", "error"}}; }

}  // namespace

std::vector<HostRegistration> current_host_entries(Hive hive, const fs::path& folder) {
  return entries_for(kCurrentHost, hive, folder);
}
std::vector<HostRegistration> legacy_host_entries(Hive hive, const fs::path& folder) {
  return entries_for(kLegacyHost, hive, folder);
}

std::optional<std::string> registry_key_for_browser(std::string_view browser, std::string_view host) {
  for (const Browser& b : kBrowsers)
    if (b.name == browser) return std::string(b.registry_key) + "\\" + std::string(host);
  return std::nullopt;
}

fs::path manifest_file_path(const fs::path& folder, bool firefox, std::string_view host) {
  return folder / (firefox ? "firefox" : "chromium") / (std::string(host) + ".json");
}

const std::vector<std::string>& chromium_extension_ids() { return browsers::companion_extension_ids(); }
std::string_view firefox_extension_id() { return TARVIK_COMPANION_FIREFOX_ID; }

std::vector<std::string> allowed_origins() {
  std::vector<std::string> out;
  for (const std::string& id : chromium_extension_ids()) out.push_back("chrome-extension://" + id + "/");
  return out;
}

base::Json firefox_manifest() {
  return base::Json{{"allowed_extensions", base::Json::array({std::string(firefox_extension_id())})}};
}
base::Json chromium_manifest() {
  base::Json origins = base::Json::array();
  for (const std::string& o : allowed_origins()) origins.push_back(o);
  return base::Json{{"allowed_origins", std::move(origins)}};
}

base::Json manifest_document(base::Json form, std::string_view host, std::string_view program_path) {
  form["description"] = std::string(kDescription);
  form["name"] = std::string(host);
  form["path"] = base::utf8::lossy(program_path);
  form["type"] = "stdio";
  return form;
}

base::Json manifest_for_browser(bool firefox, std::string_view host, std::string_view program_path) {
  return manifest_document(firefox ? firefox_manifest() : chromium_manifest(), host, program_path);
}

std::string manifest_text(const base::Json& manifest) {
  std::string text = base::dump_pretty(manifest);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::vector<fs::path> browser_folders(std::string_view browser, Hive hive, const FolderRoots& r) {
  if (hive == Hive::current_user) {
    if (browser == "chrome")
      return {r.config / "google-chrome" / "NativeMessagingHosts", r.config / "chromium" / "NativeMessagingHosts"};
    if (browser == "edge") return {r.config / "microsoft-edge" / "NativeMessagingHosts"};
    if (browser == "firefox") return {r.home / ".mozilla" / "native-messaging-hosts"};
    return {};
  }
  if (browser == "chrome")
    return {r.system_root / "etc/opt/chrome/native-messaging-hosts", r.system_root / "etc/chromium/native-messaging-hosts"};
  if (browser == "edge") return {r.system_root / "etc/opt/edge/native-messaging-hosts"};
  if (browser == "firefox") return {r.system_root / "usr/lib/mozilla/native-messaging-hosts"};
  return {};
}

bool is_host_launch(std::span<const std::string> argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--native-messaging-host" || begins_with(a, "chrome-extension://") || begins_with(a, "moz-extension://") ||
        a == firefox_extension_id())
      return true;
  }
  return false;
}

bool caller_is_companion(std::span<const std::string> argv, bool development) {
  const std::vector<std::string> origins = allowed_origins();
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == firefox_extension_id()) return true;
    for (const std::string& o : origins)
      if (a == o) return true;
    if (development && a == "--native-messaging-host") return true;
  }
  return false;
}

base::Json reply_for(const base::Json& message, bool companion, const Handoff& handoff) {
  std::optional<std::string> kind;
  if (message.is_object()) {
    if (auto a = message.find("action"); a != message.end() && a->is_string()) kind = a->get<std::string>();
    else if (auto t = message.find("type"); t != message.end() && t->is_string()) kind = t->get<std::string>();
  }
  if (kind == "ping") return base::Json{{"type", "pong"}};
  if (kind == "handoff") {
    if (!companion) return base::Json{{"error", kNotCompanion}, {"ok", false}, {"type", "handoff-result"}};
    auto r = handoff ? handoff() : std::unexpected(std::string("device not enrolled"));
    if (r) return base::Json{{"ok", true}, {"token_hash", *r}, {"type", "handoff-result"}};
    return base::Json{{"error", r.error()}, {"ok", false}, {"type", "handoff-result"}};
  }
  return error_reply("unknown message type");
}

void serve(const ReadExact& read, const WriteAll& write, bool companion, const Handoff& handoff) {
  std::string buffer;
  while (true) {
    unsigned char head[4];
    if (!read(reinterpret_cast<char*>(head), 4)) return;
    const std::uint32_t length = static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
                                 static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    if (length == 0 || length > kMaxFrameBytes) return;
    buffer.resize(length);
    if (!read(buffer.data(), length)) return;
    auto message = base::parse_strict(buffer);
    if (!message) return;
    const std::string reply = base::dump_compact(reply_for(*message, companion, handoff));
    if (reply.empty() || reply.size() > kMaxFrameBytes) return;
    const auto n = static_cast<std::uint32_t>(reply.size());
    std::string frame;
    frame.reserve(4 + reply.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    frame += reply;
    if (!write(frame)) return;
  }
}

}  // namespace native_host
