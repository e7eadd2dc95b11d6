#include "core/snapshot_model/values.h"

#include <string>

namespace snapshot_model {
namespace {

using base::Json;

void opt(Json& o, const char* key, const std::optional<std::string>& v) {
  if (v) o[key] = *v;
}

std::string s(std::string_view v) { return std::string(v); }

Json app_value(const AppRow& r) {
  Json o = Json::object();
  o["bundle_id"] = r.bundle_id;
  o["classification"] = s(classification_text(r.classification));
  o["installed"] = r.installed;
  o["running"] = r.running;
  opt(o, "app_version", r.app_version);
  opt(o, "last_running_at", r.last_running_at);
  return o;
}

Json inventory_value(const InventoryRow& r) {
  Json o = Json::object();
  o["kind"] = s(inventory_kind_text(r.kind));
  o["tool"] = r.tool;
  o["name"] = r.name;
  opt(o, "scope", r.scope);
  opt(o, "transport", r.transport);
  opt(o, "version", r.version);
  opt(o, "project_hash", r.project_hash);
  return o;
}

Json account_value(const SnapshotAccountRow& r) {
  Json o = Json::object();
  o["tool"] = r.tool;
  o["account_key"] = r.account_key;
  opt(o, "email", r.email);
  opt(o, "org_ref", r.org_ref);
  opt(o, "org_name", r.org_name);
  opt(o, "plan", r.plan);
  opt(o, "seat_tier", r.seat_tier);
  opt(o, "billing_type", r.billing_type);
  opt(o, "account_type", r.account_type);
  o["source"] = r.source;
  return o;
}

template <class Row, class F>
Json array_of(const std::vector<Row>& rows, F f) {
  Json a = Json::array();
  for (const Row& r : rows) a.push_back(f(r));
  return a;
}

}  // namespace

Json capabilities_value(const Capabilities& c) {
  Json o = Json::object();
  o["notifications"] = c.notifications;
  o["pasteboard"] = c.pasteboard;
  return o;
}

Json serialize_state(const SnapshotState& st) {
  Json o = Json::object();
  o["coverage"] = s(coverage_text(st.coverage));
  o["health"] = s(health_text(st.health));
  o["enrollment_state"] = st.enrollment_state;
  if (st.mode) o["mode"] = s(mode_text(*st.mode));
  o["consent"] = st.consent;
  o["app_version"] = st.app_version;
  o["os_version"] = st.os_version;
  o["sensor"] = capabilities_value(st.sensor);
  return o;
}

Json rows_to_values(const std::vector<AppRow>& rows) { return array_of(rows, app_value); }
Json rows_to_values(const std::vector<InventoryRow>& rows) { return array_of(rows, inventory_value); }
Json rows_to_values(const std::vector<SnapshotAccountRow>& rows) { return array_of(rows, account_value); }

Json interface_value(const NetworkInterface& i) {
  Json o = Json::object();
  o["name"] = i.name;
  o["type"] = s(interface_type_text(i.type));
  o["hardware_mac"] = i.hardware_mac;
  o["is_primary"] = i.is_primary;
  return o;
}

Json serialize_hardware(const HardwareIdentity& h) {
  Json o = Json::object();
  o["platform"] = h.platform;
  o["ownership"] = s(ownership_text(h.ownership));
  o["serial_number"] = h.serial_number;
  o["hardware_uuid"] = h.hardware_uuid;
  opt(o, "provisioning_udid", h.provisioning_udid);
  o["hostname"] = h.hostname;
  o["computer_name"] = h.computer_name;
  o["model_identifier"] = h.model_identifier;
  o["model_name"] = h.model_name;
  opt(o, "chip", h.chip);
  o["cpu_arch"] = h.cpu_arch;
  o["cpu_cores"] = static_cast<std::uint64_t>(h.cpu_cores);
  o["memory_bytes"] = h.memory_bytes;
  o["storage_total_bytes"] = h.storage_total_bytes;
  o["interfaces"] = array_of(h.interfaces, interface_value);
  return o;
}

}  // namespace snapshot_model
