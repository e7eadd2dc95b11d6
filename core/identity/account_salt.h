// The per-install account salt: 64 lower-case hexadecimal characters (32 random bytes) in
// the owner-only file `account-salt` of a folder the caller names (the state folder). The
// text itself, not the bytes it encodes, is the salt of account keys and device path
// hashes.
//
// A salt file only ever appears whole: a new salt is written to a temporary file in the
// same folder, flushed, and then linked into place without replacing anything, so a
// concurrent reader sees no salt or the whole salt, and exactly one writer wins. A file
// that holds no valid salt (left by an older build or damaged) is replaced under a lock
// file, after it was read again under that lock, so two callers never replace it twice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <functional>
#include <span>

namespace account_salt {

// Fills its argument with random bytes.
using RandomFill = std::function<void(std::span<std::uint8_t>)>;

inline constexpr std::string_view kFileName = "account-salt";
inline constexpr std::string_view kLockFileName = "account-salt.lock";

// True for exactly 64 ASCII hexadecimal digits (either case).
bool is_valid_salt(std::string_view text);

// The salt of `folder`, read (trimmed of Unicode white space; a valid salt is returned as
// written, upper case included) or created; nothing when neither works. Creates the folder
// and any missing folders above it, owner-only (0700); the salt file is 0600.
std::optional<std::string> load_or_create(const std::filesystem::path& folder);

// load_or_create with the random source of the new salt given (tests inject one).
std::optional<std::string> load_or_create(const std::filesystem::path& folder, const RandomFill& random);

}  // namespace account_salt
