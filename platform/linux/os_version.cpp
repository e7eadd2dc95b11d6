#include "platform/os_version.h"

#include <chrono>

#include "platform/proc.h"
#include "platform/read_file.h"

namespace platform::os_version {
namespace {

constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string unquote(std::string_view v) {
  v = trim(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::optional<std::string> version_id_of(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    constexpr std::string_view key = "VERSION_ID=";
    if (line.substr(0, key.size()) != key) continue;
    found = unquote(line.substr(key.size()));  // the last assignment counts, as in a shell
  }
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::string product_version_from(const std::vector<std::filesystem::path>& os_release_files,
                                 const std::optional<std::filesystem::path>& sw_vers) {
  for (const auto& file : os_release_files) {
    auto text = read_file_bounded(file, kMaxOsReleaseBytes, Follow::links, Require::regular_file);
    if (!text) continue;
    if (auto v = version_id_of(*text)) return *v;
  }
  if (sw_vers) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*sw_vers, ec)) {
      proc::Command c{*sw_vers, {"-productVersion"}, std::nullopt, std::nullopt};
      if (auto out = proc::run_captured(proc::with_c_locale(std::move(c)), std::chrono::seconds(5), 4096, false)) {
        const std::string_view t = trim(*out);
        if (!t.empty()) return std::string(t);
      }
    }
  }
  return "unknown";
}

std::string product_version() {
  return product_version_from({"/etc/os-release", "/usr/lib/os-release"}, std::filesystem::path("/usr/bin/sw_vers"));
}

}  // namespace platform::os_version
