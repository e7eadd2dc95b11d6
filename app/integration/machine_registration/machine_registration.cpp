#include "app/integration/machine_registration/machine_registration.h"

#include <unistd.h>

#include <cerrno>
#include <set>

#include "app/integration/native_messaging/native_messaging.h"
#include "app/integration/uninstall/plan.h"
#include "platform/proc.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace native_messaging {
namespace {

bool remove_file(const fs::path& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }

}  // namespace

MachineEnv process_machine_env() {
  MachineEnv e;
  if (auto p = platform::process::process_image_path(platform::process::current_process_id())) e.program = p->string();
  e.runs_from_program_files = proc::is_under_program_files();
  e.elevated = ::geteuid() == 0;
  e.roots = hook_exe_trust::machine_roots();
  e.policy = hook_exe_trust::build_policy();
  return e;
}

bool host_key_is_ours(std::string_view value, std::string_view expected_manifest, const std::optional<std::string>& program,
                      std::string_view install_folder) {
  if (uninstall_plan::same_posix_path(value, expected_manifest)) return true;
  return program && uninstall_plan::posix_command_runs_from_folder(*program, install_folder);
}

int register_machine(bool register_host, const MachineEnv& env) {
  if (!env.runs_from_program_files) return 64;
  if (!env.elevated) return 77;
  if (!env.program || !env.roots) return 1;
  const fs::path program(*env.program);
  if (!program.has_parent_path() || program.parent_path() == program) return 1;
  const fs::path folder = program.parent_path();
  const fs::path manifest_folder = folder / native_host::kManifestFolderName;
  bool failed = false;

  if (register_host) {
    remove_legacy_registrations(Hive::local_machine, manifest_folder, env.folder_roots);
    for (const HostRegistration& entry : native_host::current_host_entries(Hive::local_machine, manifest_folder)) {
      const auto manifest = native_host::manifest_for_browser(entry.firefox, native_host::kCurrentHost, *env.program);
      if (!write_manifest_file(entry.manifest_file, manifest) ||
          !set_host_value(entry, entry.manifest_file, env.folder_roots))
        failed = true;
    }
    return failed ? 1 : 0;
  }

  auto entries = native_host::current_host_entries(Hive::local_machine, manifest_folder);
  for (auto& e : native_host::legacy_host_entries(Hive::local_machine, manifest_folder)) entries.push_back(std::move(e));
  const std::string install_folder = folder.string();
  for (const HostRegistration& entry : entries) {
    auto value = platform::windows::registry::get_string_value(Hive::local_machine, entry.registry_key);
    if (!value) {
      failed = true;
      continue;
    }
    if (!*value) continue;
    std::optional<std::string> named;
    if (auto m = read_manifest_file(**value)) {
      if (const std::string* p = base::find_string(*m, "path")) named = *p;
    }
    if (host_key_is_ours(**value, entry.manifest_file.string(), named, install_folder) &&
        !delete_host_key(entry, env.folder_roots))
      failed = true;
  }
  std::set<fs::path> families;
  for (const HostRegistration& entry : entries) {
    if (!remove_file(entry.manifest_file)) failed = true;
    families.insert(entry.manifest_file.parent_path());
  }
  for (const fs::path& f : families) ::rmdir(f.c_str());
  ::rmdir(manifest_folder.c_str());
  // The browsers' machine-wide folders that the registration made (the host folder and the
  // browser's folder above it, /etc/opt/chrome say) go when nothing else is in them.
  for (const std::string_view browser : {"chrome", "edge", "firefox"})
    for (const fs::path& f : native_host::browser_folders(browser, Hive::local_machine, env.folder_roots))
      if (::rmdir(f.c_str()) == 0) ::rmdir(f.parent_path().c_str());

  const hook_exe_trust::ElevatedRequest remove{
      false, 0,
      {tool_config::ManagedTool::ClaudeCode, tool_config::ManagedTool::GeminiCli, tool_config::ManagedTool::Copilot,
       tool_config::ManagedTool::Cursor}};
  if (hook_exe_trust::vet_machine_hook(remove, true, *env.roots, program, env.policy) != 0) failed = true;
  return failed ? 1 : 0;
}

}  // namespace native_messaging
