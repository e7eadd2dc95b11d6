#include "core/identity/account_salt.h"

#include <openssl/rand.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/identity/identity.h"
#include "platform/fd_io.h"
#include "platform/files.h"

namespace account_salt {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSaltFileBytes = 4096;

enum class ReadKind { valid, invalid, missing, unreadable };

struct ReadOutcome {
  ReadKind kind;
  std::string salt;  // set for valid
};

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

void system_random(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    // Never write a predictable salt; the caller sees no salt.
    throw std::system_error(std::make_error_code(std::errc::io_error));
  }
}

// Reads at most kMaxSaltFileBytes + 1 bytes of an open file.
std::optional<std::string> read_bounded(int fd) {
  std::string text;
  char buf[1024];
  while (text.size() <= kMaxSaltFileBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

ReadOutcome read_salt(const fs::path& folder) {
  auto fd = owner_only_fs::open_file_below_root(folder, folder / kFileName, owner_only_fs::Access::read);
  if (!fd) return {fd.error().is_not_found() ? ReadKind::missing : ReadKind::unreadable, {}};
  auto text = read_bounded(fd->get());
  if (!text) return {ReadKind::unreadable, {}};
  std::string_view trimmed = identity::trim_unicode_space(*text);
  if (text->size() <= kMaxSaltFileBytes && is_valid_salt(trimmed)) return {ReadKind::valid, std::string(trimmed)};
  return {ReadKind::invalid, {}};
}

// Writes `salt` to a temporary file and links it into place without replacing anything.
// Returns the salt the file holds afterwards, or nothing.
std::optional<std::string> publish(const fs::path& folder, const std::string& salt, const RandomFill& random) {
  std::array<std::uint8_t, 8> tag{};
  random(tag);
  const fs::path tmp = folder / (std::string(kFileName) + "." + to_hex(tag) + ".tmp");
  {
    auto fd = owner_only_fs::create_file_below_root(folder, tmp);
    if (!fd) return std::nullopt;
    if (!platform::write_all(fd->get(), salt) || ::fsync(fd->get()) != 0) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return std::nullopt;
    }
  }
  std::error_code link_error;
  fs::create_hard_link(tmp, folder / kFileName, link_error);
  std::error_code ignored;
  fs::remove(tmp, ignored);
  if (!link_error) return salt;
  if (link_error != std::errc::file_exists) return std::nullopt;
  // Another writer won: its salt is the one.
  ReadOutcome again = read_salt(folder);
  if (again.kind == ReadKind::valid) return again.salt;
  return std::nullopt;
}

// Holds an exclusive lock on the folder's lock file while it lives.
class RepairLock {
 public:
  static std::optional<RepairLock> take(const fs::path& folder) {
    const fs::path path = folder / kLockFileName;
    auto fd = owner_only_fs::create_file_below_root(folder, path);
    if (!fd && fd.error().is_already_exists()) {
      fd = owner_only_fs::open_file_below_root(folder, path, owner_only_fs::Access::read_write);
    }
    if (!fd) return std::nullopt;
    while (::flock(fd->get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::nullopt;
    }
    return RepairLock(std::move(*fd));
  }

 private:
  explicit RepairLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;  // closing it releases the lock
};

std::optional<std::string> new_salt(const RandomFill& random) {
  std::array<std::uint8_t, 32> bytes{};
  random(bytes);
  return to_hex(bytes);
}

}  // namespace

bool is_valid_salt(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<std::string> load_or_create(const fs::path& folder) { return load_or_create(folder, system_random); }

std::optional<std::string> load_or_create(const fs::path& folder, const RandomFill& random) {
  try {
    ReadOutcome first = read_salt(folder);
    if (first.kind == ReadKind::valid) return first.salt;
    if (!owner_only_fs::ensure_owner_only_folder(folder, folder)) return std::nullopt;
    if (first.kind != ReadKind::invalid) {
      // Missing, or something unreadable stands there (publishing then finds it and
      // gives nothing, without touching it).
      auto salt = new_salt(random);
      return publish(folder, *salt, random);
    }
    // A file without a valid salt: replace it, but only after reading it again under the
    // lock, so that a salt another caller has just published is never deleted.
    auto lock = RepairLock::take(folder);
    if (!lock) return std::nullopt;
    ReadOutcome again = read_salt(folder);
    if (again.kind == ReadKind::valid) return again.salt;
    if (again.kind == ReadKind::invalid) {
      std::error_code ec;
      fs::remove(folder / kFileName, ec);
    }
    auto salt = new_salt(random);
    return publish(folder, *salt, random);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace account_salt
