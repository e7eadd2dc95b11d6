// The owner-only protected store that keeps the CA key.
//
// A folder is made this user's alone (owner our uid, mode 0700, no POSIX ACL entries;
// an existing one is repaired, a correct one is not written), a file is written into it
// new (never replacing anything, no symbolic link followed), 0600, with the content
// sealed by the user's data protection, read back and compared; reading opens the file
// without following a link and refuses one that is not ours or not 0600. The platform
// effects come in through StoreOps so that tests can hand in their own.
//
// Messages ("the CA folder", "the CA key" are what the store keeps):
//   "cannot read the Windows user SID (<error>): the CA folder cannot be restricted to this user"
//   "the CA folder <folder>: <error>"
//   "cannot write the CA key <path>: <error>"
//   "cannot read the CA key <path>: <error>"    ("not text" when the content is not UTF-8)
//   "the protected key does not read back"
// with the path rules and errors of platform/files.h inside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/identity.h"

namespace secure_store {

using Bytes = std::vector<std::uint8_t>;

struct StoreOps {
  std::function<base::Result<platform::pipe::SidBytes>()> user_sid;
  std::function<base::Result<Bytes>(std::span<const std::uint8_t>)> protect;
  std::function<base::Result<Bytes>(std::span<const std::uint8_t>)> unprotect;
};

// The production triple: the process user's SID and the user's data protection.
StoreOps production_ops();

base::Status restrict_dir_to_owner(const StoreOps& ops, const std::filesystem::path& folder);
base::Status write_protected_file(const StoreOps& ops, const std::filesystem::path& root,
                                  const std::filesystem::path& path, std::span<const std::uint8_t> data);
base::Result<std::string> read_protected_file(const StoreOps& ops, const std::filesystem::path& path);

// The user's data protection (platform/secret_protect.h); a failure reads
// "the data protection failed with status 0x........".
base::Result<Bytes> protect_bytes(std::span<const std::uint8_t> data);
base::Result<Bytes> unprotect_bytes(std::span<const std::uint8_t> blob);

}  // namespace secure_store
