#include "core/update/scope.h"

#include <string>
#include <vector>

namespace update {
namespace {

std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "/") continue;
    if (s == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

bool lies_inside(const std::filesystem::path& program, const std::filesystem::path& folder) {
  if (!program.is_absolute() || !folder.is_absolute()) return false;
  const auto p = components(program), f = components(folder);
  if (p.size() <= f.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (p[i] != f[i]) return false;
  return true;
}

bool lies_inside_any(const std::filesystem::path& program, std::span<const std::filesystem::path> folders) {
  for (const auto& f : folders)
    if (lies_inside(program, f)) return true;
  return false;
}

}  // namespace update
