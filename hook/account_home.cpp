// The hook program's account lookup, in the place of the platform's: the program is linked
// statically (no dynamic loading at each hook call), and there the C library's user
// database would load NSS modules of whatever C library the machine has. The hook only
// needs it when HOME is unset, and reads the files database itself.
#include "platform/account_home.h"

#include <charconv>
#include <string_view>

#include "platform/read_file.h"

namespace platform {

std::optional<std::filesystem::path> account_home(unsigned uid) {
  auto text = read_file_bounded("/etc/passwd", 16u << 20);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // name:password:uid:gid:gecos:home:shell
    std::string_view fields[7];
    std::size_t n = 0;
    for (; n < 7; ++n) {
      const auto colon = line.find(':');
      fields[n] = line.substr(0, colon);
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (n < 6) continue;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), value);
    if (ec != std::errc() || end != fields[2].data() + fields[2].size() || value != uid) continue;
    if (fields[5].empty() || fields[5].front() != '/') return std::nullopt;
    return std::filesystem::path(fields[5]);
  }
  return std::nullopt;
}

}  // namespace platform
