// "PATCH /desktop-settings": the settings writes of a device.
//
// Each device has one settings block, {"version":1,"etag":..,"org":{},"user":{},"device":{},
// "locks":{}}, seeded on its first write from the "settings" member of its policy (the
// device's own "policy", else state["policy"]), or an empty block. The request's bearer
// token names the device (401 otherwise); its body is {"client_updated_at":..,
// "device_id":..,"set":{key: value}} (400 otherwise). The writes are checked in key order
// against the key table: an unknown key is 422 "unknown_key", one that is not a writable
// user or device key 422 "not_writable", a locked key 409 "locked_by_org", an invalid value
// 422 "invalid_value", each answer naming the key ({"error":..,"key":..}); nothing is
// applied then. Otherwise every write lands in its layer (`locale` "system" clears the
// user's explicit choice, "en" and "de" set it), the etag changes, the block becomes the
// "settings" member of the device's policy (so later refresh and status answers carry it)
// and the answer is {"ok":true,"settings":<block>}.
//
// The device's block is state["devices"][<id>]["policy"]["settings"]; tests change it
// there (a lock added by the organisation, say). Scripted answers go first, as for every
// route.
#include <string>

#include "core/settings/model.h"
#include "tools/devplane/devplane.h"

namespace devplane {
namespace {

base::Json empty_block() {
  return base::Json{{"version", 1}, {"etag", "e0"}, {"org", base::Json::object()}, {"user", base::Json::object()},
                    {"device", base::Json::object()}, {"locks", base::Json::object()}};
}

// The device's block (caller holds the state mutex).
base::Json& block_of(base::Json& state, base::Json& device) {
  base::Json& policy = device["policy"];
  if (!policy.is_object()) policy = base::Json::object();
  base::Json& block = policy["settings"];
  if (!block.is_object()) {
    const base::Json* shared = base::find_member(state, "policy");
    const base::Json* seed = shared ? base::find_member(*shared, "settings") : nullptr;
    block = seed && seed->is_object() ? *seed : empty_block();
  }
  for (const char* layer : {"org", "user", "device", "locks"}) {
    if (!block[layer].is_object()) block[layer] = base::Json::object();
  }
  return block;
}

Answer refuse(int status, const char* error, const std::string& key) {
  return json_answer(status, {{"error", error}, {"key", key}});
}

Answer patch_settings(DevPlane& plane, const Request& r) {
  const std::string auth = r.header("authorization");
  if (auth.size() <= 7 || auth.compare(0, 7, "Bearer ") != 0) return json_answer(401, {{"error", "unauthorized"}});
  const std::string token = auth.substr(7);
  const base::Json body = r.json();
  const base::Json* set = base::find_member(body, "set");
  if (!set || !set->is_object()) return json_answer(400, {{"error", "invalid_request"}});

  std::lock_guard lock(plane.state_mutex());
  base::Json& state = plane.state();
  base::Json& devices = state["devices"];
  if (!devices.is_object()) devices = base::Json::object();
  for (auto& [id, device] : devices.items()) {
    const std::string* current = base::find_string(device, "access_token");
    if (!current || *current != token) continue;
    base::Json& block = block_of(state, device);
    for (const auto& [key, value] : set->items()) {
      const settings::SettingSpec* spec = settings::spec_for_key(key);
      if (!spec) return refuse(422, "unknown_key", key);
      if (!spec->writable || (spec->scope != settings::Scope::user && spec->scope != settings::Scope::device)) {
        return refuse(422, "not_writable", key);
      }
      if (block["locks"].contains(key)) return refuse(409, "locked_by_org", key);
      const bool system_locale = key == "locale" && value == "system";
      if (!system_locale && !settings::validate_value(*spec, value)) return refuse(422, "invalid_value", key);
    }
    for (const auto& [key, value] : set->items()) {
      const settings::SettingSpec* spec = settings::spec_for_key(key);
      base::Json& layer = block[spec->scope == settings::Scope::device ? "device" : "user"];
      if (key == "locale") {
        layer["locale_explicit"] = value != "system";
        if (value != "system") layer["locale"] = value;
      } else {
        layer[key] = value;
      }
    }
    block["etag"] = "e-" + random_hex(8);
    return json_answer(200, {{"ok", true}, {"settings", block}});
  }
  return json_answer(401, {{"error", "invalid_access_token"}});
}

void install(DevPlane& plane) { plane.route("PATCH", "/desktop-settings", patch_settings); }

}  // namespace

DEVPLANE_ROUTES(install);

}  // namespace devplane
