#include "core/update/package.h"

namespace update {

PackageKind detect_package_kind(std::string_view head) {
  auto at = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : -1; };
  if (at(0) == 'M' && at(1) == 'Z') return PackageKind::nsis;
  static constexpr unsigned char kCompound[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  bool compound = head.size() >= 8;
  for (std::size_t i = 0; compound && i < 8; ++i) compound = at(i) == kCompound[i];
  if (compound) return PackageKind::msi;
  if (at(0) == 'P' && at(1) == 'K' &&
      ((at(2) == 3 && at(3) == 4) || (at(2) == 5 && at(3) == 6) || (at(2) == 7 && at(3) == 8)))
    return PackageKind::zip;
  if (at(0) == 0x1F && at(1) == 0x8B) return PackageKind::gzip_tar;
  return PackageKind::unknown;
}

base::Result<InstallMode> parse_install_mode(const std::optional<std::string>& name) {
  if (!name || *name == "passive") return InstallMode::passive;
  if (*name == "basicUi") return InstallMode::basic_ui;
  if (*name == "quiet") return InstallMode::quiet;
  return base::fail("unknown install mode " + *name);
}

std::vector<std::string> nsis_args(InstallMode mode, const InstallerLine& line) {
  std::vector<std::string> out;
  if (mode == InstallMode::quiet) out.emplace_back("/S");
  if (mode == InstallMode::passive) out.emplace_back("/P");
  out.emplace_back("/UPDATE");
  if (line.restart_after) {
    if (mode != InstallMode::basic_ui) out.emplace_back("/R");
    out.emplace_back("/ARGS");
    out.insert(out.end(), line.relaunch_args.begin(), line.relaunch_args.end());
  }
  out.insert(out.end(), line.extra_args.begin(), line.extra_args.end());
  return out;
}

std::vector<std::string> msi_args(InstallMode mode, std::string_view package_path, const InstallerLine& line) {
  std::vector<std::string> out = {"/i", std::string(package_path)};
  out.emplace_back(mode == InstallMode::basic_ui ? "/qb+" : mode == InstallMode::quiet ? "/quiet" : "/passive");
  out.emplace_back("/promptrestart");
  out.insert(out.end(), line.extra_args.begin(), line.extra_args.end());
  if (line.restart_after) {
    out.emplace_back("AUTOLAUNCHAPP=True");
    std::string joined;
    for (const auto& a : line.relaunch_args) joined += (joined.empty() ? "" : " ") + a;
    out.push_back("LAUNCHAPPARGS=\"" + joined + "\"");
  }
  return out;
}

}  // namespace update
