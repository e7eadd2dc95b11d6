// The elevated helper: a copy of the agent started as root (through pkexec) that edits the
// machine-wide managed files of the AI tools and keeps the machine-wide copy of the hook
// program those files name. It prints nothing and answers by exit code: 0 every step
// succeeded, 1 a step failed (or the roots or the program cannot be determined), 77 not
// elevated (64, refused arguments, is decided by the caller's parser).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/integration/hook_exe_trust/vetted_fs.h"
#include "base/json.h"
#include "core/tool_config/tool_config.h"

namespace hook_exe_trust {

struct ElevatedRequest {
  bool apply = true;  // false: remove
  std::uint16_t port = 0;
  std::vector<tool_config::ManagedTool> runtimes;  // never Codex
};

// What the elevated job trusts. `signer` gives a file's signer identity (none: unsigned);
// `own_identity` is the running program's. Linux programs carry no signature: the build
// gives the agent the SHA-256 of the hook program it built, and a file's identity is its
// own SHA-256, so "same signer" means "the very hook program of this build".
struct HookTrustPolicy {
  std::function<std::optional<std::string>(const fs::path&)> signer;
  std::optional<std::string> own_identity;
  TrustedOwners owners;
};

// The Linux signer stand-in: "sha256:" and the file's digest; none when unreadable.
std::optional<std::string> digest_identity(const fs::path& path);
// The policy of this build: digest identities, the built hook program's digest, root.
HookTrustPolicy build_policy();

// /opt, /etc and the account's home folder (from the user database, not the environment).
std::optional<tool_config::MachineRoots> machine_roots();

// The machine-wide hook program: a vetted copy of the hook program beside the running
// program. The path (also after a failure, when a trusted copy is in place) and whether
// the step failed.
struct Provisioned {
  std::optional<fs::path> path;
  bool failed = true;
};
Provisioned provision_machine_hook(const tool_config::MachineRoots& roots, const fs::path& program,
                                   const HookTrustPolicy& policy);

bool edit_managed_file(tool_config::ManagedTool tool, bool on, std::uint16_t port,
                       const std::optional<std::string>& hook_path, const tool_config::MachineRoots& roots,
                       const TrustedOwners& owners);

// True when some managed file of `tools` (still) names `search` (ASCII lower-cased), or
// cannot be read and parsed, so that the hook program must stay.
bool scan_managed_files(const std::vector<tool_config::ManagedTool>& tools, const tool_config::MachineRoots& roots,
                        std::string_view search, const TrustedOwners& owners);
bool json_contains_string(const base::Json& value, std::string_view search);

// The job: 77 when `elevated` is false, else 0 or 1.
int vet_machine_hook(const ElevatedRequest& request, bool elevated, const tool_config::MachineRoots& roots,
                     const fs::path& program, const HookTrustPolicy& policy);

// The mode after its arguments were accepted: elevation, roots, program (which must be
// root's and writable by no one else, with every folder above it), then the job.
int run_elevated_mode(const ElevatedRequest& request);

}  // namespace hook_exe_trust
