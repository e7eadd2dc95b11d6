#include "app/observe/installed/linux_sources.h"

#include <gtest/gtest.h>

#include "app/observe/installed/installed_apps.h"
#include "core/inventory/test_tree.h"

namespace installed {
namespace {

using inventory::testing::TempTree;

TEST(ExecProgram, Unquoting) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"firefox %u", "firefox"},
      {"/usr/bin/code --new-window %F", "/usr/bin/code"},
      {"\"/opt/My App/app\" %U", "/opt/My App/app"},
      {"\"/opt/q\\\"x\" a", "/opt/q\"x"},
      {"\"/opt/b\\\\\\\\s\" a", "/opt/b\\s"},
      {"env GDK_BACKEND=x11 LANG=C /usr/bin/tool --x", "/usr/bin/tool"},
      {"/usr/bin/env A=1 tool", "tool"},
      {"%f", std::nullopt},
      {"\"unterminated", std::nullopt},
      {"", std::nullopt},
      {"my\\sapp -x", "my"},  // "\s" is a space, and spaces split
  };
  for (const auto& [exec, program] : cases) EXPECT_EQ(exec_program(exec), program) << exec;
}

TEST(DesktopEntry, Keys) {
  const auto e = parse_desktop_entry(
      "# comment\n[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\nName=Second\n"
      "Exec=editor %F\nTryExec=editor\nHidden=false\n[Desktop Action new]\nName=Other\nHidden=true\n");
  EXPECT_EQ(e.type, "Application");
  EXPECT_EQ(e.name, "Editor");
  EXPECT_EQ(e.exec, "editor %F");
  EXPECT_EQ(e.try_exec, "editor");
  EXPECT_FALSE(e.hidden);
}

TEST(DesktopApps, PrecedenceHiddenTryExecAndExports) {
  TempTree t;
  const auto bin = t.folder("bin");
  t.write("bin/editor", "#!/bin/sh\n");
  t.write("bin/viewer", "#!/bin/sh\n");
  t.write("bin/flatpak", "#!/bin/sh\n");
  t.folder("bin/folder-program");
  const std::string user = "user/applications/", sys = "sys/applications/", flat = "flatpak/exports/share/applications/";
  // The user's copy of an id overrides the system's.
  t.write(sys + "editor.desktop", "[Desktop Entry]\nType=Application\nName=System Editor\nExec=editor\n");
  t.write(user + "editor.desktop", "[Desktop Entry]\nType=Application\nName=My Editor\nExec=editor %F\n");
  // Hidden in the user's folder removes the system entry of the same id.
  t.write(sys + "viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\n");
  t.write(user + "viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\nHidden=true\n");
  // A TryExec that is missing, a link, a folder program, another type, a relative path.
  t.write(sys + "try.desktop", "[Desktop Entry]\nType=Application\nName=Try\nExec=editor\nTryExec=not-installed\n");
  t.write(sys + "dir.desktop", "[Desktop Entry]\nType=Application\nName=Dir\nExec=folder-program\n");
  t.write(sys + "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
  t.write(sys + "rel.desktop", "[Desktop Entry]\nType=Application\nName=Rel\nExec=./editor\n");
  t.write(sys + "sub/nested.desktop", "[Desktop Entry]\nType=Application\nName=Nested\nExec=" + (bin / "viewer").string() + "\n");
  // A flatpak export runs the flatpak program.
  t.write(flat + "org.gimp.GIMP.desktop", "[Desktop Entry]\nType=Application\nName=GNU Image Manipulation Program\n"
                                         "Exec=" + (bin / "flatpak").string() + " run --branch=stable org.gimp.GIMP @@u %U @@\n");
  const auto apps = desktop_apps({t / "user/applications", t / "sys/applications", t / flat}, {bin});
  std::vector<std::string> got;
  for (const auto& a : apps) got.push_back(a.id + "|" + a.name + "|" + a.program.filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{"editor.desktop|My Editor|editor", "sub-nested.desktop|Nested|viewer",
                                           "org.gimp.GIMP.desktop|GNU Image Manipulation Program|flatpak"}));
}

TEST(DesktopApps, LinkedFoldersAndBounds) {
  TempTree t;
  t.write("bin/tool", "x");
  t.write("real/linked.desktop", "[Desktop Entry]\nType=Application\nName=Linked\nExec=tool\n");
  t.folder("apps");
  std::filesystem::create_directory_symlink(t / "real", t / "apps/through-link");
  t.write("apps/big.desktop", "[Desktop Entry]\nType=Application\nName=Big\nExec=tool\n" + std::string(kMaxDesktopFileBytes, '#'));
  EXPECT_TRUE(desktop_apps({t / "apps"}, {t / "bin"}).empty());
  // The root itself through a link is not entered either.
  std::filesystem::create_directory_symlink(t / "real", t / "root-link");
  EXPECT_TRUE(desktop_apps({t / "root-link"}, {t / "bin"}).empty());
  EXPECT_EQ(desktop_apps({t / "real"}, {t / "bin"}).size(), 1u);
}

TEST(LinuxSourcesTest, FoldersFromTheEnvironment) {
  const auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_DATA_DIRS") return std::string("/a:relative:/usr/share:/var/lib/flatpak/exports/share");
    return std::nullopt;
  };
  const auto s = linux_sources(std::filesystem::path("/h"), env);
  EXPECT_EQ(s.desktop_dirs, (std::vector<std::filesystem::path>{
                                "/h/.local/share/applications", "/a/applications", "/usr/share/applications",
                                "/var/lib/flatpak/exports/share/applications",
                                "/h/.local/share/flatpak/exports/share/applications", "/var/lib/snapd/desktop/applications"}));
  EXPECT_EQ(s.dpkg_status, std::filesystem::path("/var/lib/dpkg/status"));
}

TEST(Packages, DpkgStatus) {
  const std::string status =
      "Package: dpkg\nStatus: install ok installed\nDescription: Debian package management system\n"
      " This package provides the low-level infrastructure.\n\n"
      "Package: gone\nStatus: deinstall ok config-files\nDescription: removed\n\n"
      "Package: half\nStatus: install reinstreq half-installed\n\n"
      "Package: nodesc\nStatus: hold ok installed\n";
  EXPECT_EQ(parse_dpkg_status(status),
            (std::vector<PackageRecord>{{"dpkg", std::nullopt, "Debian package management system"},
                                        {"nodesc", std::nullopt, std::nullopt}}));
  EXPECT_EQ(parse_rpm_lines("bash\tRed Hat, Inc.\tThe GNU Bourne Again shell\ngpg-pubkey\t(none)\tgpg(key)\nbad line\n"),
            (std::vector<PackageRecord>{{"bash", "Red Hat, Inc.", "The GNU Bourne Again shell"},
                                        {"gpg-pubkey", std::nullopt, "gpg(key)"}}));
}

TEST(Packages, DatabasesAndTheRpmProgram) {
  TempTree t;
  t.write("status", "Package: zsh\nStatus: install ok installed\nDescription: shell with lots of features\n");
  // A stand-in rpm that prints what `rpm -qa --qf` prints for its arguments.
  const auto rpm = t.write("rpm", "#!/bin/sh\n[ \"$1\" = -qa ] && [ \"$2\" = --qf ] || exit 3\n"
                                  "printf 'acl\\t(none)\\tAccess control list utilities\\n'\n");
  std::filesystem::permissions(rpm, std::filesystem::perms::owner_all);
  LinuxSources s;
  s.dpkg_status = t / "status";
  s.rpm_db = t / "rpmdb";
  s.rpm_program = rpm;
  // No database folder: rpm is not run.
  EXPECT_EQ(read_packages(s).size(), 1u);
  t.folder("rpmdb");
  EXPECT_EQ(read_packages(s), (std::vector<PackageRecord>{{"zsh", std::nullopt, "shell with lots of features"},
                                                          {"acl", std::nullopt, "Access control list utilities"}}));
  // Through the enumeration: packages after the file-based apps, no duplicates.
  InstalledAppSources sources;
  sources.linux_sources = s;
  t.write("bin/zsh", "x");
  t.write("apps/zsh.desktop", "[Desktop Entry]\nType=Application\nName=zsh\nExec=zsh\n");
  sources.linux_sources.desktop_dirs = {t / "apps"};
  sources.linux_sources.program_dirs = {t / "bin"};
  const auto apps = enumerate_installed_apps(sources);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0], (InstalledApp{"zsh", std::nullopt, "zsh", "zsh"}));
  EXPECT_EQ(apps[1].name, "acl");
}

}  // namespace
}  // namespace installed
