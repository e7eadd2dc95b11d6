// The elevated helper mode after its arguments were accepted, and this build's trust policy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/integration/hook_exe_trust/hook_exe_trust.h"
#include "platform/process.h"

namespace hook_exe_trust {

// The digest of the hook program this build made (generated at build time).
std::string_view built_hook_digest();

namespace {

// The program the helper copies the hook program from must be root's, and so must every
// folder above it, with no one else able to write any of them: otherwise whoever could
// replace the file beside it would have it installed for every user.
bool program_is_trusted(const fs::path& program, const TrustedOwners& owners) {
  auto missing = check_folder_chain("/", program.parent_path(), owners);
  if (!missing || !missing->empty()) return false;
  const int fd = ::open(program.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owners.contains(st.st_uid) &&
                  !(st.st_mode & (S_IWGRP | S_IWOTH));
  ::close(fd);
  return ok;
}

}  // namespace

HookTrustPolicy build_policy() {
  HookTrustPolicy p;
  p.signer = digest_identity;
  const std::string_view digest = built_hook_digest();
  if (!digest.empty()) p.own_identity = "sha256:" + std::string(digest);
  return p;
}

int run_elevated_mode(const ElevatedRequest& request) {
  if (::geteuid() != 0) return 77;
  const auto roots = machine_roots();
  const auto program = platform::process::process_image_path(platform::process::current_process_id());
  if (!roots || !program) return 1;
  const HookTrustPolicy policy = build_policy();
  if (!program_is_trusted(*program, policy.owners)) return 1;
  return vet_machine_hook(request, true, *roots, *program, policy);
}

}  // namespace hook_exe_trust
