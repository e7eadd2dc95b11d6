#include "core/update/version.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace update {
namespace {

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool numeric(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

// Pre-release identifiers: numbers compare as numbers and rank below alphanumerics,
// which compare in ASCII order; a longer list wins when the shorter is its prefix.
int compare_pre(std::string_view a, std::string_view b) {
  const auto xs = split_dots(a), ys = split_dots(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = numeric(xs[i]), yn = numeric(ys[i]);
    if (xn && yn) {
      // No leading zeros in a valid version: the longer number is the larger.
      if (xs[i].size() != ys[i].size()) return xs[i].size() < ys[i].size() ? -1 : 1;
      if (const int c = xs[i].compare(ys[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (const int c = xs[i].compare(ys[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (xs.size() == ys.size()) return 0;
  return xs.size() < ys.size() ? -1 : 1;
}

}  // namespace

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::optional<SemVer> parse_release_version(std::string_view text) {
  return app_config::parse_semver(strip_leading_v(text));
}

std::string to_text(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (a.pre.empty()) return 0;
  return compare_pre(a.pre, b.pre);
}

bool is_newer(const SemVer& candidate, const SemVer& running) { return compare(candidate, running) > 0; }

}  // namespace update
