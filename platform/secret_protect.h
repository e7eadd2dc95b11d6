// Data protection for the current user: the stand-in of the Windows data protection that
// protects the secret file.
//
// A blob is sealed with ChaCha20-Poly1305 under a 32-byte master key of the user, kept in
// its own owner-only folder, <LocalAppData>/ai.welvi.tarvik-desktop.protect/master.key
// (0600, created new with O_EXCL and linked into place, never replaced while valid):
//
//   master.key: "TVMK" | version 1 (u16 LE) | key id (16 bytes) | key (32 bytes)
//   blob:       "TVDP" | version 1 (u16 LE) | key id (16 bytes) | nonce (12 bytes)
//               | ciphertext | tag (16 bytes)
//
// The associated data of the seal is the blob's first 22 bytes followed by the user's uid
// (u32 LE), so a blob opens only for the user whose key sealed it. Failures are statuses
// with the numbers of the Windows data protection (written 0x%08x): a blob whose key is
// gone (no master key, or another key id) fails with kBadKeyset, which callers treat as a
// lost key; a changed or foreign blob with kBadData.
//
// This is weaker than the Windows data protection against offline reading: whoever can
// read the user's files (the user, root, a copy of the home folder) can read the master key.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/error.h"

namespace secret_protect {

using Bytes = std::vector<std::uint8_t>;
using Status32 = std::uint32_t;

inline constexpr Status32 kFail = 0x80004005;          // E_FAIL
inline constexpr Status32 kAccessDenied = 0x80070005;  // E_ACCESSDENIED
inline constexpr Status32 kInvalidArg = 0x80070057;    // E_INVALIDARG
inline constexpr Status32 kBadKey = 0x80090003;        // NTE_BAD_KEY
inline constexpr Status32 kBadData = 0x80090005;       // NTE_BAD_DATA
inline constexpr Status32 kBadKeyState = 0x8009000B;   // NTE_BAD_KEY_STATE
inline constexpr Status32 kBadKeyset = 0x80090016;     // NTE_BAD_KEYSET

// True for the three statuses of a key that can no longer be used.
bool is_lost_key(Status32 status);

// "0x" followed by eight lower-case hexadecimal digits.
std::string status_hex(Status32 status);

using ProtectResult = std::expected<Bytes, Status32>;

class Protector {
 public:
  virtual ~Protector() = default;
  // Seals `plaintext` for the user; input of 4 GiB or more fails with kInvalidArg.
  virtual ProtectResult protect(std::span<const std::uint8_t> plaintext) = 0;
  // Opens a blob sealed by protect(); the caller clears the plaintext when done.
  virtual ProtectResult unprotect(std::span<const std::uint8_t> blob) = 0;
};

// The master-key protector over the key folder `key_folder` for `uid`. protect() creates
// the master key when there is none (a key file that is not a valid key is set aside as
// master.key.corrupt first); unprotect() never creates one. A key file that is not a plain
// file owned by the user is refused with kAccessDenied.
class MasterKeyProtector final : public Protector {
 public:
  MasterKeyProtector(std::filesystem::path key_folder, std::uint32_t uid);
  ProtectResult protect(std::span<const std::uint8_t> plaintext) override;
  ProtectResult unprotect(std::span<const std::uint8_t> blob) override;
  const std::filesystem::path& key_folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::uint32_t uid_;
};

// <LocalAppData>/ai.welvi.tarvik-desktop.protect, or none when LocalAppData is unknown.
std::optional<std::filesystem::path> user_key_folder();

// The protector of the current user (effective uid) over user_key_folder(), resolved on
// each call; protect and unprotect fail with kFail when the folder cannot be resolved.
Protector& user_protector();

// Replaces `to` by `from` (both in one folder) with one rename, then syncs the folder. A
// rename refused with EBUSY or EACCES is tried again after 50, 100 and 200 ms (four tries
// in all); any other error, or the fourth refusal, is returned at once.
platform::Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                              base::Sleeper& sleeper = base::real_sleeper());

namespace detail {
// replace_file with the rename step given (tests inject refusals).
using RenameAt = int (*)(int dir_fd, const char* from, const char* to);
platform::Status replace_file_with(const std::filesystem::path& from, const std::filesystem::path& to,
                                   base::Sleeper& sleeper, RenameAt rename_at);
}  // namespace detail

}  // namespace secret_protect
