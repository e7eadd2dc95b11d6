#include "platform/account_home.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

// Through the C library's user database (every NSS source: files, LDAP, systemd-homed).
std::optional<std::filesystem::path> account_home(unsigned uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(pw.pw_dir);
}

}  // namespace platform
