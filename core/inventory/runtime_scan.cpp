#include "core/inventory/runtime_scan.h"

#include <openssl/sha.h>

#include <algorithm>
#include <system_error>

#include "base/utf8.h"

namespace inventory {
namespace {

std::string slashed(const fs::path& path) {
  std::string text = base::utf8::lossy(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

bool is_found_program(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs::status(path, ec));
}

std::optional<fs::path> find_agent_binary(std::string_view name, const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    const fs::path candidate = folder / std::string(name);
    if (is_found_program(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string display_path(const fs::path& profile, const fs::path& path) {
  return assets::home_relative_path(slashed(path), slashed(profile));
}

std::vector<std::string> existing_config_paths(const fs::path& profile, const std::vector<fs::path>& candidates) {
  std::vector<std::string> out;
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (!candidate.empty() && fs::exists(candidate, ec)) out.push_back(display_path(profile, candidate));
  }
  return out;
}

std::string managed_file_sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::string> program_install_method(const fs::path& profile, const fs::path& program) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(program, ec))) {
    const fs::path target = fs::canonical(program, ec);
    if (!ec) {
      if (auto method = assets::install_method(display_path(profile, target))) return method;
    }
  }
  return assets::install_method(display_path(profile, program));
}

assets::RuntimeRow build_runtime_row(const fs::path& profile, std::string_view runtime, const FoundProgram& program,
                                     const assets::AgentSettingsSummary& summary, const std::vector<fs::path>& candidates,
                                     const std::optional<std::string>& managed_sha256) {
  assets::RuntimeRow row = assets::new_runtime_row(runtime, display_path(profile, program.path), summary);
  row.install_method = program_install_method(profile, program.path);
  row.version = program.version;
  row.config_paths = existing_config_paths(profile, candidates);
  row.managed_settings_sha256 = managed_sha256;
  return row;
}

}  // namespace inventory
