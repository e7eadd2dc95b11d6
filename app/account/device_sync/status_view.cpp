#include "app/account/device_sync/status_view.h"

#include "app/account/device_sync/answers.h"
#include "base/json.h"

namespace device_sync {

std::string write_status_view(const std::optional<legacy_policy::LegacyPolicyState>& policy, const SyncState& state) {
  const bool enrolled = policy && policy->mode != legacy_policy::not_enrolled;
  std::string out = "{\"enrolled\":";
  out += enrolled ? "true" : "false";
  out += ",\"level\":\"";
  out += enrolled ? level_code_name(policy->level) : "off";
  out += "\",\"enforced\":";
  out += enrolled && policy->collection_enforced ? "true" : "false";
  out += ",\"private_use_allowed\":";
  out += enrolled && policy->private_use_allowed ? "true" : "false";
  out += ",\"last_ok_at\":";
  out += state.last_ok_at ? std::to_string(*state.last_ok_at) : std::string("null");
  out += ",\"last_error\":";
  out += state.last_error ? base::dump_compact(base::Json(*state.last_error)) : std::string("null");
  out += "}";
  return out;
}

std::string status_view() {
  const auto policy = legacy_policy::process().get();
  return write_status_view(policy, process_state().get());
}

}  // namespace device_sync
