// Salted path hashing: paths never leave the device in clear text. With the
// organisation's path key a path becomes the HMAC-SHA256 of its home-normalised text, so
// hashes compare across the organisation's devices and users; without it the account-key
// hash over the per-install salt, the hash kind and the path as written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace path_salt {

using OrgKey = std::array<std::uint8_t, 32>;

struct PathSalt {
  std::string device_salt;        // the account salt text (64 hex characters), as bytes; may be empty
  std::optional<OrgKey> org_key;  // the organisation's path key, when the policy carries one
};

// Hash kinds of the callers.
inline constexpr std::string_view kKindPath = "path";
inline constexpr std::string_view kKindSkillPath = "skill-path";
inline constexpr std::string_view kKindProject = "project";

// A PathSalt with `bytes` as device salt and no organisation key.
PathSalt salt_from_bytes(std::string_view bytes);

// The account salt of `folder` (loaded or created; empty when neither works) and a copy
// of the organisation path key cell.
PathSalt load_salts(const std::filesystem::path& folder);
// load_salts of the agent's state folder (an empty device salt when it is unknown).
PathSalt load_salts();

// The organisation path key cell: one process-wide optional key behind a mutex. The
// policy handling sets it on every policy answer (none when the answer carries no valid
// key) and sign-out clears it.
void set_org_key(const std::optional<OrgKey>& key);
void clear_org_key();
std::optional<OrgKey> org_key();

// 64 lower-case hexadecimal characters: HMAC-SHA256 under the organisation key of
// normalize_home(path) (the kind is not used), else the account key over the device salt
// with the kind as name space and the path unchanged.
std::string hmac_path(const PathSalt& salt, std::string_view kind, std::string_view path);

// The path with its home-folder prefix replaced by "~": "/Users/<name>" and
// "/home/<name>" (exact case), and "<drive>:<sep>users<sep><name>" (any case of "users",
// "\" and "/" both separators). Any other path is returned unchanged.
std::string normalize_home(std::string_view path);

}  // namespace path_salt
