#include "core/update/package.h"

#include <gtest/gtest.h>

namespace update {
namespace {

using namespace std::string_literals;

TEST(UpdateInstallPackage, KindsFromFirstBytes) {
  struct Case {
    std::string head;
    PackageKind want;
  };
  const Case cases[] = {
      {"MZ\x90\x00"s, PackageKind::nsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest"s, PackageKind::msi},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"s, PackageKind::unknown},  // cut short
      {"PK\x03\x04"s, PackageKind::zip},
      {"PK\x05\x06"s, PackageKind::zip},
      {"PK\x07\x08"s, PackageKind::zip},
      {"PK\x01\x02"s, PackageKind::unknown},
      {"\x1f\x8b\x08"s, PackageKind::gzip_tar},
      {"#!/bin/sh"s, PackageKind::unknown},
      {""s, PackageKind::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_package_kind(c.head), c.want);
}

TEST(UpdateInstallPackage, InstallerCommandLines) {
  const InstallerLine relaunch{{"--flag", "x y"}, true, {}};
  const InstallerLine plain{{"--flag"}, false, {"/extra"}};
  using V = std::vector<std::string>;
  struct Case {
    InstallMode mode;
    const InstallerLine* line;
    V nsis, msi;
  };
  const Case cases[] = {
      {InstallMode::passive, &relaunch, V{"/P", "/UPDATE", "/R", "/ARGS", "--flag", "x y"},
       V{"/i", "C:\\t\\p.msi", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--flag x y\""}},
      {InstallMode::quiet, &relaunch, V{"/S", "/UPDATE", "/R", "/ARGS", "--flag", "x y"},
       V{"/i", "C:\\t\\p.msi", "/quiet", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--flag x y\""}},
      {InstallMode::basic_ui, &relaunch, V{"/UPDATE", "/ARGS", "--flag", "x y"},
       V{"/i", "C:\\t\\p.msi", "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--flag x y\""}},
      {InstallMode::passive, &plain, V{"/P", "/UPDATE", "/extra"},
       V{"/i", "C:\\t\\p.msi", "/passive", "/promptrestart", "/extra"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nsis_args(c.mode, *c.line), c.nsis);
    EXPECT_EQ(msi_args(c.mode, "C:\\t\\p.msi", *c.line), c.msi);
  }
}

TEST(UpdateInstallPackage, InstallModes) {
  EXPECT_EQ(parse_install_mode(std::nullopt), InstallMode::passive);
  EXPECT_EQ(parse_install_mode("passive"s), InstallMode::passive);
  EXPECT_EQ(parse_install_mode("quiet"s), InstallMode::quiet);
  EXPECT_EQ(parse_install_mode("basicUi"s), InstallMode::basic_ui);
  EXPECT_FALSE(parse_install_mode("loud"s));
}

}  // namespace
}  // namespace update
