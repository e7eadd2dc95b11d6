// The machine-wide native-messaging modes of an installation below /opt:
// `--morvenet-machine-register` writes the manifests beside the program, the host keys in
// the machine hive and the browsers' machine-wide copies; `--morvenet-machine-unregister`
// removes this installation's keys, the manifests and their copies, then runs the elevated
// helper's removal job over the machine-wide managed files. Both print nothing and answer
// by exit code: 0 done, 1 a step failed, 64 refused, 77 not elevated.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/integration/hook_exe_trust/hook_exe_trust.h"
#include "core/native_host/native_host.h"

namespace native_messaging {

struct MachineEnv {
  std::optional<std::string> program;  // the running program
  bool runs_from_program_files = false;
  bool elevated = false;
  std::optional<tool_config::MachineRoots> roots;
  native_host::FolderRoots folder_roots;  // system_root "/" on a real machine
  hook_exe_trust::HookTrustPolicy policy;
};
// The process's own: /proc/self/exe, below /opt, euid 0, /opt and /etc, this build's policy.
MachineEnv process_machine_env();

// The mode after its flag was accepted (exactly one flag; the caller answers 64 otherwise).
int register_machine(bool register_host, const MachineEnv& env);

// Whether a machine-wide host key belongs to this installation: its value names the
// expected manifest, or the manifest it names starts a program inside the install folder.
bool host_key_is_ours(std::string_view value, std::string_view expected_manifest, const std::optional<std::string>& program,
                      std::string_view install_folder);

}  // namespace native_messaging
