// posture: the posture probe's document on this machine.
// device-record: {"identity":…,"state":…,"security_posture":…} built from it, or null.
// snapshot --level <name> [--mode <mode>|--unenrolled] [--blocked a,b]: the status
// snapshot's text form built from this machine (the configuration scan of the profile
// folder, the browser and IDE extension lists and the device record); without --mode the
// device counts as enrolled with no policy yet.
#include <cstdio>
#include <ctime>

#include "app/observe/device_info/device_info.h"
#include "app/observe/installed/ext_inventory.h"
#include "app/observe/inventory/config_inventory.h"
#include "core/rdl/path_salt.h"
#include "core/snapshot_model/writers.h"
#include "core/status_snapshot/build.h"
#include "platform/known_folders.h"
#include "platform/os_version.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

std::int64_t unix_now() {
  const std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

std::optional<device::DeviceRecord> machine_record() {
  return device_info::build_device_record(platform::posture::machine_probe(), snapshot_model::Ownership::corporate,
                                          "healthy", {true, true, false, false, false}, unix_now());
}

int run_posture(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_of("posture");
  auto text = platform::posture::machine_probe()();
  if (!text) {
    std::fprintf(stderr, "tarvik-inventory: the posture probe gave no document\n");
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  if (text->empty() || text->back() != '\n') std::fputc('\n', stdout);
  return 0;
}

int run_device_record(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_of("device-record");
  auto record = machine_record();
  if (!record) {
    std::printf("null\n");
    return 0;
  }
  std::string out = "{\"identity\":";
  snapshot_model::write_hardware(out, record->identity);
  out += ",\"state\":";
  snapshot_model::write_os_state(out, record->state);
  out += ",\"security_posture\":";
  snapshot_model::write_security_posture(out, record->posture);
  out += "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

std::optional<std::uint8_t> level_rank(std::string_view name) {
  const std::string_view names[] = {"off", "apps", "accounts", "usage", "activity", "content"};
  for (std::uint8_t i = 0; i < 6; ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

std::optional<std::uint8_t> mode_byte(std::string_view mode) {
  if (mode == "monitor") return 0;
  if (mode == "warn") return 1;
  if (mode == "strict") return 2;
  return std::nullopt;
}

int run_snapshot(const std::vector<std::string>& args) {
  std::optional<std::uint8_t> level;
  std::optional<std::uint8_t> policy_state;
  std::set<std::string, std::less<>> blocked;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--level" && has_value && !level) {
      level = level_rank(args[++i]);
      if (!level) return usage_of("snapshot");
    } else if (args[i] == "--mode" && has_value && !policy_state) {
      policy_state = mode_byte(args[++i]);
      if (!policy_state) return usage_of("snapshot");
    } else if (args[i] == "--unenrolled" && !policy_state) {
      policy_state = 3;
    } else if (args[i] == "--blocked" && has_value) {
      std::string_view list = args[++i];
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (comma != 0) blocked.emplace(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else {
      return usage_of("snapshot");
    }
  }
  if (!level) return usage_of("snapshot");

  status_snapshot::SnapshotSources s;
  s.collection_level = *level;
  const std::uint8_t state = policy_state.value_or(4);
  s.agent_status.policy_state = state;
  s.agent_status.consent = state != 3;
  s.agent_status.health = snapshot_model::HealthState::healthy;
  s.agent_status.coverage = state == 3   ? snapshot_model::Coverage::inactive
                            : state == 4 ? snapshot_model::Coverage::degraded
                                         : snapshot_model::Coverage::active;
  s.os_version = platform::os_version::product_version();
  s.blocked_categories = std::move(blocked);
  // A fixed salt: the tool never creates the agent's own salt file.
  s.salts = path_salt::salt_from_bytes(std::string(64, '0'));
  if (*level >= 1) {
    auto port = config_inventory::make_config_inventory();
    auto home = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::profile);
    if (home) {
      auto folders = config_inventory::scan_folders(*home, port->claude_store_app_dir(),
                                                    config_inventory::process_environment());
      s.configuration = inventory::collect_assets(folders);
    }
    s.browser_lists = ext_inventory::collect(s.salts.device_salt);
  }
  s.device_record = machine_record();
  const auto snapshot = status_snapshot::build(std::move(s));
  std::string out;
  if (!snapshot_model::serialize_snapshot(snapshot, out)) return 1;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

const Registration kPosture("posture", "", run_posture);
const Registration kDeviceRecord("device-record", "", run_device_record);
const Registration kSnapshot("snapshot", "--level <name> [--mode <mode>|--unenrolled] [--blocked a,b]", run_snapshot);

}  // namespace
}  // namespace inventory_tool
