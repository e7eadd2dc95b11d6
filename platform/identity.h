// User identity: SIDs, the application identifier and the names derived from it.
//
// On Linux a user's SID is S-1-22-1-<uid> (binary form: revision 1, identifier authority
// 22, sub-authorities 1 and the uid); uid 0 is LocalSystem, S-1-5-18. Two identities are
// the same when their SID bytes are equal; no other comparison of identities is made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

// The SID copies of the pipe module (in `platform::` because POSIX has a global pipe()).
namespace platform::pipe {

// An owned copy of a valid SID of 1 to 68 bytes. Made by copy_sid (and the helpers
// built on it); equal when length and bytes are equal.
class SidBytes {
 public:
  static constexpr std::size_t kMaxLength = 68;

  std::span<const std::uint8_t> bytes() const { return {data_.data(), length_}; }
  std::size_t length() const { return length_; }

  friend bool operator==(const SidBytes& a, const SidBytes& b) {
    if (a.length_ != b.length_) return false;
    for (std::size_t i = 0; i < a.length_; ++i)
      if (a.data_[i] != b.data_[i]) return false;
    return true;
  }

 private:
  friend platform::Result<SidBytes> copy_sid(std::span<const std::uint8_t> sid);
  SidBytes() = default;

  std::array<std::uint8_t, kMaxLength> data_{};
  std::size_t length_ = 0;
};

// A SID held in 32-bit words, the last word zero-padded.
using AlignedSid = std::vector<std::uint32_t>;

// Copies the SID in `sid`, whose size is the length reported for it. A null pointer or
// an ill-formed SID fails with invalid data "not a valid SID"; a length outside 1..68
// with invalid data "SID length out of range".
platform::Result<SidBytes> copy_sid(std::span<const std::uint8_t> sid);

// Checks SID bytes from outside: fewer than 8 or more than 68 bytes fail with
// "SID length out of range"; bytes that are not one valid SID of exactly that length
// fail with "not a valid SID" (both invalid data).
platform::Result<AlignedSid> sid_from_bytes(std::span<const std::uint8_t> bytes);

// Each group of 4 bytes, in memory order, into one word; the last group zero-padded.
std::vector<std::uint32_t> bytes_to_aligned_words(std::span<const std::uint8_t> bytes);

// Success for a non-zero `ok`, else the last OS error (errno).
platform::Status bool_result(int ok);

// `text` as UTF-16 (ill-formed UTF-8 replaced by U+FFFD) with one terminating NUL; a NUL
// inside `text` fails with invalid input "a NUL in the pipe name".
platform::Result<std::u16string> to_wide_nul(std::string_view text);

// True when any unit is 0.
bool has_interior_nul(std::u16string_view units);

}  // namespace platform::pipe

namespace platform {

// The SID of a uid: S-1-22-1-<uid>, and S-1-5-18 for uid 0.
pipe::SidBytes sid_for_uid(std::uint32_t uid);

// LocalSystem, S-1-5-18.
pipe::SidBytes local_system_sid();

// The standard text form, e.g. "S-1-22-1-1000".
std::string sid_to_string(const pipe::SidBytes& sid);

}  // namespace platform

namespace platform::windows::util {

// The SID of the process's effective user.
platform::Result<pipe::SidBytes> current_user_sid();

// A NUL-terminated UTF-16 text (at most 32,767 units are read) as UTF-8. A null pointer
// fails with invalid data "no string", an unpaired surrogate with invalid data
// "not UTF-16".
platform::Result<std::string> wide_to_string(const char16_t* text);

}  // namespace platform::windows::util

namespace app_identity {

// The application identifier; every per-user file and object name derives from it.
inline constexpr std::string_view kAppIdentifier = "ai.welvi.tarvik-desktop";

// <LocalAppData>/ai.welvi.tarvik-desktop, or none when the local application data folder
// is unknown. Neither creates nor checks the folder.
std::optional<std::filesystem::path> local_state_dir();

// "ai.welvi.tarvik-desktop-<SID text>" of the current user, e.g.
// "ai.welvi.tarvik-desktop-S-1-22-1-1000". The stem of the instance lock and the hook
// pipe; its users add their own prefix or suffix.
platform::Result<std::string> per_user_object_name();

// The credential item name as it is stored: an owned copy, never refused.
std::string scoped_credential_name(std::string_view name);

// <home>/Library/Application Support/ai.welvi.tarvik-desktop. Touches no file system.
std::filesystem::path mac_support_dir(const std::filesystem::path& home);

// The per-user runtime folder for sockets and locks, the one place where the agent, the
// hook program and the command-line tool find each other: $XDG_RUNTIME_DIR when it is an
// absolute path naming a real folder (not a symbolic link) that the current user owns
// with mode 0700; else /tmp/ai.welvi.tarvik-desktop-<uid>, created with mode 0700 when
// missing and used when it is a real folder that the user owns with mode 0700; else (a
// name another user took first) "run" below the state folder, created with mode 0700
// when the state folder exists and is the user's own with mode 0700.
platform::Result<std::filesystem::path> runtime_dir();

namespace detail {
// runtime_dir with its inputs given: the value of XDG_RUNTIME_DIR (none when unset), the
// folder that holds the shared fallback (normally /tmp) and the state folder (none: no
// fallback below it).
platform::Result<std::filesystem::path> runtime_dir_from(
    std::optional<std::string_view> xdg_runtime_dir, const std::filesystem::path& fallback_parent,
    const std::optional<std::filesystem::path>& state_dir = std::nullopt);
}  // namespace detail

}  // namespace app_identity
