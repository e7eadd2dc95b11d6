#include "cli/shims/shims.h"

#include <cstdio>
#include <string>

#include "base/unicode.h"
#include "base/utf8.h"

namespace shims {
namespace {

std::string_view linux_form(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string windows_form(std::string_view s) {
  // Unicode white space at both ends, then double quotes at both ends.
  std::size_t begin = 0, end = 0, pos = 0;
  bool seen_text = false;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const bool ws = base::unicode::is_white_space(base::utf8::decode(s, pos));
    if (!ws) {
      if (!seen_text) begin = at;
      seen_text = true;
      end = pos;
    }
  }
  s = seen_text ? s.substr(begin, end - begin) : std::string_view{};
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c == '/') c = '\\';
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return base::unicode::to_lower(out);
}

}  // namespace

int run_command(std::string_view) {
  std::fputs("{\"ok\":false,\"error\":\"the shim commands are not built yet\"}\n", stdout);
  std::fflush(stdout);
  return 1;
}

bool same_path(std::string_view a, std::string_view b) {
  const std::string_view fa = linux_form(a);
  return !fa.empty() && fa == linux_form(b);
}

bool same_windows_path(std::string_view a, std::string_view b) {
  const std::string fa = windows_form(a);
  return !fa.empty() && fa == windows_form(b);
}

}  // namespace shims
