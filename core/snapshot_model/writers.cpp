#include "core/snapshot_model/writers.h"

#include <array>

#include "base/json.h"
#include "base/utf8.h"

namespace snapshot_model {
namespace {

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& texts, std::uint8_t i) {
  return i < N ? texts[i] : texts[0];
}

// A JSON string as the JSON layer writes it: `"` and `\` escaped, control characters as
// \b \t \n \f \r or \u00xx, everything else copied. Text that is not valid UTF-8 goes
// through the JSON layer, which replaces the invalid bytes the same way in both forms.
void str(std::string& out, std::string_view s) {
  if (!base::utf8::valid(s)) {
    out += base::dump_compact(base::Json(std::string(s)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

// An object being written: the comma before every member but the first.
class Obj {
 public:
  explicit Obj(std::string& out) : out_(out) { out_ += '{'; }
  ~Obj() { out_ += '}'; }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    str(out_, name);
    out_ += ':';
    return out_;
  }
  void text(std::string_view name, std::string_view v) { str(key(name), v); }
  void opt(std::string_view name, const std::optional<std::string>& v) {
    if (v) text(name, *v);
  }
  void boolean(std::string_view name, bool v) { key(name) += v ? "true" : "false"; }
  void number(std::string_view name, std::uint64_t v) { key(name) += std::to_string(v); }
  // Written null when unknown.
  void tri(std::string_view name, std::optional<bool> v) { key(name) += !v ? "null" : *v ? "true" : "false"; }
  void text_or_null(std::string_view name, const std::optional<std::string>& v) {
    if (v) {
      text(name, *v);
    } else {
      key(name) += "null";
    }
  }
  void texts(std::string_view name, const std::vector<std::string>& v) {
    std::string& o = key(name);
    o += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) o += ',';
      str(o, v[i]);
    }
    o += ']';
  }
  template <class Row, class Writer>
  void rows(std::string_view name, const std::optional<std::vector<Row>>& v, Writer w) {
    if (!v) return;
    std::string& o = key(name);
    o += '[';
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (i) o += ',';
      w(o, (*v)[i]);
    }
    o += ']';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string_view level_text(CollectionLevel v) {
  static constexpr std::array<std::string_view, 6> t{"off", "apps", "accounts", "usage", "activity", "content"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view mode_text(EnforcementMode v) {
  static constexpr std::array<std::string_view, 3> t{"monitor", "warn", "strict"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view health_text(HealthState v) {
  static constexpr std::array<std::string_view, 3> t{"healthy", "unhealthy", "stale"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view coverage_text(Coverage v) {
  static constexpr std::array<std::string_view, 3> t{"active", "degraded", "inactive"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view classification_text(Classification v) {
  static constexpr std::array<std::string_view, 2> t{"catalogued", "suspected"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view inventory_kind_text(InventoryKind v) {
  static constexpr std::array<std::string_view, 3> t{"mcp", "plugin", "skill"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view usage_source_text(UsageSource v) {
  static constexpr std::array<std::string_view, 4> t{"transcript", "provider-api", "estimate", "unavailable"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view exactness_text(BucketExactness v) {
  static constexpr std::array<std::string_view, 3> t{"exact", "partial", "none"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view ai_capability_text(AiCapability v) {
  static constexpr std::array<std::string_view, 2> t{"active", "capable"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view ownership_text(Ownership v) {
  static constexpr std::array<std::string_view, 2> t{"corporate", "personal"};
  return pick(t, static_cast<std::uint8_t>(v));
}
std::string_view interface_type_text(InterfaceType v) {
  static constexpr std::array<std::string_view, 5> t{"wifi", "ethernet", "thunderbolt", "vpn", "other"};
  return pick(t, static_cast<std::uint8_t>(v));
}
CollectionLevel level_from_rank(std::uint8_t rank) {
  return rank <= 5 ? static_cast<CollectionLevel>(rank) : CollectionLevel::off;
}

void write_state(std::string& out, const SnapshotState& s) {
  Obj o(out);
  o.text("coverage", coverage_text(s.coverage));
  o.text("health", health_text(s.health));
  o.text("enrollment_state", s.enrollment_state);
  if (s.mode) o.text("mode", mode_text(*s.mode));
  o.boolean("consent", s.consent);
  o.text("app_version", s.app_version);
  o.text("os_version", s.os_version);
  std::string& k = o.key("sensor");
  Obj sensor(k);
  sensor.boolean("notifications", s.sensor.notifications);
  sensor.boolean("pasteboard", s.sensor.pasteboard);
}

void write_app_row(std::string& out, const AppRow& r) {
  Obj o(out);
  o.text("bundle_id", r.bundle_id);
  o.text("classification", classification_text(r.classification));
  o.boolean("installed", r.installed);
  o.boolean("running", r.running);
  o.opt("app_version", r.app_version);
  o.opt("last_running_at", r.last_running_at);
}

void write_inventory_row(std::string& out, const InventoryRow& r) {
  Obj o(out);
  o.text("kind", inventory_kind_text(r.kind));
  o.text("tool", r.tool);
  o.text("name", r.name);
  o.opt("scope", r.scope);
  o.opt("transport", r.transport);
  o.opt("version", r.version);
  o.opt("project_hash", r.project_hash);
}

void write_account_row(std::string& out, const SnapshotAccountRow& r) {
  Obj o(out);
  o.text("tool", r.tool);
  o.text("account_key", r.account_key);
  o.opt("email", r.email);
  o.opt("org_ref", r.org_ref);
  o.opt("org_name", r.org_name);
  o.opt("plan", r.plan);
  o.opt("seat_tier", r.seat_tier);
  o.opt("billing_type", r.billing_type);
  o.opt("account_type", r.account_type);
  o.text("source", r.source);
}

void serialize_usage_bucket(std::string& out, const UsageBucketRow& r) {
  Obj o(out);
  o.text("tool", r.tool);
  o.text("account_key", r.account_key);
  o.text("model", r.model);
  o.text("bucket_start", r.bucket_start);
  o.number("input_tokens", r.input_tokens);
  o.number("output_tokens", r.output_tokens);
  o.number("cache_read_tokens", r.cache_read_tokens);
  o.number("cache_write_5m_tokens", r.cache_write_5m_tokens);
  o.number("cache_write_1h_tokens", r.cache_write_1h_tokens);
  o.number("reasoning_tokens", r.reasoning_tokens);
  o.number("requests", r.requests);
  o.text("source", usage_source_text(r.source));
  o.text("exactness", exactness_text(r.exactness));
}

void write_interface(std::string& out, const NetworkInterface& i) {
  Obj o(out);
  o.text("name", i.name);
  o.text("type", interface_type_text(i.type));
  o.text("hardware_mac", i.hardware_mac);
  o.boolean("is_primary", i.is_primary);
}

void write_hardware(std::string& out, const HardwareIdentity& h) {
  Obj o(out);
  o.text("platform", h.platform);
  o.text("ownership", ownership_text(h.ownership));
  o.text("serial_number", h.serial_number);
  o.text("hardware_uuid", h.hardware_uuid);
  o.opt("provisioning_udid", h.provisioning_udid);
  o.text("hostname", h.hostname);
  o.text("computer_name", h.computer_name);
  o.text("model_identifier", h.model_identifier);
  o.text("model_name", h.model_name);
  o.opt("chip", h.chip);
  o.text("cpu_arch", h.cpu_arch);
  o.number("cpu_cores", h.cpu_cores);
  o.number("memory_bytes", h.memory_bytes);
  o.number("storage_total_bytes", h.storage_total_bytes);
  const std::optional<std::vector<NetworkInterface>> ifaces(h.interfaces);
  o.rows("interfaces", ifaces, write_interface);
}

void write_os_state(std::string& out, const OsAgentState& s) {
  Obj o(out);
  o.text("os_name", s.os_name);
  o.text("os_version", s.os_version);
  o.text("os_build", s.os_build);
  o.opt("kernel_version", s.kernel_version);
  o.text("agent_version", s.agent_version);
  o.text("agent_health", s.agent_health);
  {
    std::string& k = o.key("sensor_capabilities");
    Obj c(k);
    c.boolean("notifications", s.sensor_capabilities.notifications);
    c.boolean("pasteboard", s.sensor_capabilities.pasteboard);
    c.boolean("full_disk_access", s.sensor_capabilities.full_disk_access);
    c.boolean("es", s.sensor_capabilities.es);
    c.boolean("nefilter", s.sensor_capabilities.nefilter);
  }
  o.opt("level_effective", s.level_effective);
  o.opt("locale", s.locale);
  o.opt("timezone", s.timezone);
  if (s.uptime_s) o.number("uptime_s", *s.uptime_s);
  o.opt("boot_time", s.boot_time);
}

void write_network_detail(std::string& out, const NetworkDetail& d) {
  Obj o(out);
  o.texts("local_ips", d.local_ips);
  o.texts("dns_servers", d.dns_servers);
  o.boolean("vpn_active", d.vpn_active);
  o.texts("vpn_names", d.vpn_names);
  o.boolean("proxy_configured", d.proxy_configured);
  o.text("network_type", d.network_type);
}

void write_security_posture(std::string& out, const SecurityPosture& p) {
  Obj o(out);
  const bool all = p.explicit_unknowns;
  o.tri("filevault_on", p.filevault_on);
  if (p.sip_enabled || all) o.tri("sip_enabled", p.sip_enabled);
  o.tri("gatekeeper_enabled", p.gatekeeper_enabled);
  o.tri("firewall_enabled", p.firewall_enabled);
  if (p.xprotect_version || all) o.text_or_null("xprotect_version", p.xprotect_version);
  o.tri("mdm_enrolled", p.mdm_enrolled);
  if (p.mdm_vendor || all) o.text_or_null("mdm_vendor", p.mdm_vendor);
  o.tri("supervised", p.supervised);
  o.tri("screen_lock_enabled", p.screen_lock_enabled);
  o.tri("auto_update_enabled", p.auto_update_enabled);
  o.tri("local_admin", p.local_admin);
}

namespace {

template <class Row, class Writer>
void add_list(std::vector<std::pair<std::string_view, std::string>>& out, std::string_view key,
              const std::optional<std::vector<Row>>& rows, Writer w) {
  if (!rows) return;
  std::string t = "[";
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (i) t += ',';
    w(t, (*rows)[i]);
  }
  t += ']';
  out.emplace_back(key, std::move(t));
}

template <class Record, class Writer>
void add_record(std::vector<std::pair<std::string_view, std::string>>& out, std::string_view key,
                const std::optional<Record>& r, Writer w) {
  if (r) out.emplace_back(key, to_text(*r, w));
}

}  // namespace

std::vector<std::pair<std::string_view, std::string>> section_texts(const StatusSnapshot& s) {
  std::vector<std::pair<std::string_view, std::string>> out;
  add_record(out, "status", s.status, write_state);
  add_list(out, "apps", s.apps, write_app_row);
  add_list(out, "inventory", s.inventory, write_inventory_row);
  add_list(out, "accounts", s.accounts, write_account_row);
  add_record(out, "identity", s.identity, write_hardware);
  add_record(out, "state", s.state, write_os_state);
  add_record(out, "security_posture", s.security_posture, write_security_posture);
  add_record(out, "network_detail", s.network_detail, write_network_detail);
  add_list(out, "agent_installations", s.agent_installations,
           [](std::string& t, const assets::RuntimeRow& r) { t += assets::write_runtime_row(r); });
  add_list(out, "mcp_servers", s.mcp_servers,
           [](std::string& t, const assets::McpServerRow& r) { t += assets::write_mcp_server_row(r); });
  add_list(out, "plugins", s.plugins, [](std::string& t, const assets::PluginRow& r) { t += assets::write_plugin_row(r); });
  add_list(out, "skills", s.skills, [](std::string& t, const assets::SkillRow& r) { t += assets::write_skill_row(r); });
  add_list(out, "hooks", s.hooks, [](std::string& t, const assets::HookRow& r) { t += assets::write_hook_row(r); });
  add_list(out, "local_models", s.local_models,
           [](std::string& t, const assets::LocalModelRow& r) { t += assets::write_local_model_row(r); });
  add_list(out, "browser_profiles", s.browser_profiles,
           [](std::string& t, const browsers::BrowserProfileRow& r) { t += browsers::profile_row_json(r); });
  add_list(out, "browser_extensions", s.browser_extensions,
           [](std::string& t, const browsers::BrowserExtensionRow& r) { t += browsers::extension_row_json(r); });
  add_list(out, "ide_extensions", s.ide_extensions,
           [](std::string& t, const browsers::IdeExtensionRow& r) { t += browsers::ide_row_json(r); });
  add_list(out, "external_accounts", s.external_accounts,
           [](std::string& t, const status_snapshot::AccountRow& r) { t += status_snapshot::account_row_json(r); });
  return out;
}

base::Status serialize_snapshot(const StatusSnapshot& s, std::string& out) {
  Obj o(out);
  o.number("schema", s.schema);
  o.boolean("org_attested", s.org_attested);
  o.text("collection_level", level_text(s.collection_level));
  o.opt("snapshot_hash", s.snapshot_hash);
  const auto sections = section_texts(s);
  // The usage rows stand after the four hashed sections, which section_texts gives first.
  std::size_t i = 0;
  auto hashed = [](std::string_view k) { return k == "status" || k == "apps" || k == "inventory" || k == "accounts"; };
  for (; i < sections.size() && hashed(sections[i].first); ++i) o.key(sections[i].first) += sections[i].second;
  o.rows("usage_buckets", s.usage_buckets, serialize_usage_bucket);
  for (; i < sections.size(); ++i) o.key(sections[i].first) += sections[i].second;
  return {};
}

}  // namespace snapshot_model
