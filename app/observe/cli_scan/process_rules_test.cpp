#include "app/observe/cli_scan/process_rules.h"

#include <gtest/gtest.h>

#include "app/observe/cli_scan/cli_scan_testing.h"
#include "core/catalog/index.h"
#include "platform/fake_process_source.h"

namespace cli_scan {
namespace {

using platform::processes::ProcessEntry;
using platform::processes::testing::FakeProcessSource;
using testing::FakeProbe;
using testing::pe_header;

ProcessEntry entry(FakeProcessSource& src, std::uint32_t pid, std::string name, std::uint32_t parent,
                   std::uint64_t ticks) {
  ProcessEntry e = src.entry(pid, std::move(name), parent);
  e.start_ticks = ticks;
  e.start_time = 1'700'000'000 + ticks;
  return e;
}

AppRoots roots() { return {{"/opt", "/usr/lib", "/usr/share", "/snap"}, "/tmp", "/opt"}; }

struct World {
  FakeProcessSource source;
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  CliMatchContext context{roots(), {100}, {}, [] { return std::optional(catalog::load_embedded_index()); }};
  bool is_app(const ProcessEntry& e) { return match_process_rules(context, source, *probe, e, probe->image_path(e.pid)); }
};

TEST(ProcessRules, ParentAppRule) {
  const struct {
    const char* what;
    std::string child_image;
    std::uint64_t parent_ticks;
    std::string parent_name;
    bool app;
  } cases[] = {
      {"helper below the app's folder", "/opt/Cursor/resources/bin/codex", 10, "cursor", true},
      {"parent started later (reused pid)", "/opt/Cursor/resources/bin/codex", 60, "cursor", false},
      {"outside the parent's folder", "/home/u/.npm-global/bin/codex", 10, "cursor", false},
      {"parent is a catalogued tool, not an app", "/opt/Cursor/resources/bin/codex", 10, "codex", false},
      {"parent unknown to the catalogue", "/opt/Cursor/resources/bin/codex", 10, "bash", false},
      {"AppImage mount", "/tmp/.mount_CursorAb/usr/share/cursor/bin/codex", 10, "cursor", true},
  };
  for (const auto& c : cases) {
    World w;
    const bool appimage = c.child_image.starts_with("/tmp");
    w.probe->images[100] = appimage ? "/tmp/.mount_CursorAb/usr/share/cursor/cursor" : "/opt/Cursor/cursor";
    w.probe->names[100] = {c.parent_name, std::nullopt};
    w.probe->images[200] = c.child_image;
    const auto parent = entry(w.source, 100, c.parent_name, 1, c.parent_ticks);
    const auto child = entry(w.source, 200, "codex", 100, 50);
    w.source.set({parent, child});
    EXPECT_EQ(w.is_app(child), c.app) << c.what;
  }
}

TEST(ProcessRules, ParentNotRunningOrImageUnreadable) {
  World w;
  w.context.running_apps.clear();
  w.probe->images[100] = "/opt/Cursor/cursor";
  w.probe->images[200] = "/opt/Cursor/bin/codex";
  w.source.set({entry(w.source, 100, "cursor", 1, 1), entry(w.source, 200, "codex", 100, 5)});
  EXPECT_FALSE(w.is_app(entry(w.source, 200, "codex", 100, 5)));
  w.context.running_apps = {100};
  w.probe->images.erase(200);
  EXPECT_FALSE(w.is_app(entry(w.source, 200, "codex", 100, 5)));
}

TEST(ProcessRules, GuiSignedHelperOutsideTheRoots) {
  World w;
  w.probe->images[100] = "/home/u/Apps/Cursor/cursor";
  w.probe->images[200] = "/home/u/Apps/Cursor/bin/codex";
  w.probe->names[100] = {"cursor", std::nullopt};
  w.source.set({entry(w.source, 100, "cursor", 1, 1)});
  const auto child = entry(w.source, 200, "codex", 100, 5);
  EXPECT_FALSE(w.is_app(child));  // ELF-like: no PE header, no signer
  w.probe->modules[200] = pe_header(2);
  w.probe->files["/home/u/Apps/Cursor/bin/codex"] = pe_header(2);
  EXPECT_FALSE(w.is_app(child));  // not signed
  w.probe->signed_files.insert("/home/u/Apps/Cursor/bin/codex");
  w.context.parent_cache.clear();
  EXPECT_TRUE(w.is_app(child));
  w.probe->modules[200] = pe_header(3);
  EXPECT_FALSE(w.is_app(child));  // a console program
}

TEST(ProcessRules, StorePackageRule) {
  const struct {
    const char* what;
    std::string parent_image;
    std::uint64_t parent_ticks;
    bool app;
  } cases[] = {
      {"same package", "/opt/WindowsApps/Pkg_1.0_x64__abc/app", 1, true},
      {"another package", "/opt/WindowsApps/Other_1.0_x64__abc/app", 1, false},
      {"started by a terminal", "/usr/bin/bash", 1, false},
      {"parent started later", "/opt/WindowsApps/Pkg_1.0_x64__abc/app", 90, false},
  };
  for (const auto& c : cases) {
    World w;
    w.context.running_apps.clear();  // the parent need not be a running app
    w.probe->images[100] = c.parent_image;
    w.probe->images[200] = "/opt/WindowsApps/Pkg_1.0_x64__abc/h/codex";
    w.source.set({entry(w.source, 100, "app", 1, c.parent_ticks)});
    EXPECT_EQ(w.is_app(entry(w.source, 200, "codex", 100, 50)), c.app) << c.what;
  }
}

TEST(ProcessRules, VersionedInstallRule) {
  const struct {
    const char* image;
    std::uint16_t module, file;
    bool signer;
    bool app;
  } cases[] = {
      {"/home/u/.local/share/Claude/app-1.27.4/claude", 2, 2, true, true},
      {"/home/u/.local/share/Claude/app-1.27.4/claude", 3, 3, true, false},
      {"/home/u/.local/share/Claude/app-1.27.4/claude", 2, 2, false, false},
      {"/home/u/.local/share/Claude/app-1.27.4-beta/claude", 2, 2, true, false},
  };
  for (const auto& c : cases) {
    World w;
    w.context.running_apps.clear();
    w.probe->images[200] = c.image;
    w.probe->modules[200] = pe_header(c.module);
    w.probe->files[c.image] = pe_header(c.file);
    if (c.signer) w.probe->signed_files.insert(c.image);
    EXPECT_EQ(w.is_app(entry(w.source, 200, "claude", 1, 5)), c.app) << c.image;
  }
}

TEST(ProcessRules, SessionTest) {
  using platform::processes::kOtherUserSession;
  using platform::processes::kUnknownSession;
  ProcessEntry e;
  const struct {
    std::uint32_t session, own;
    bool in;
  } cases[] = {{7, 7, true},
               {8, 7, false},
               {kUnknownSession, 7, true},
               {7, kUnknownSession, true},
               {kOtherUserSession, 7, false},
               {kOtherUserSession, kUnknownSession, false}};
  for (const auto& c : cases) {
    e.session_id = c.session;
    EXPECT_EQ(in_own_session(e, c.own), c.in) << c.session << " " << c.own;
  }
}

TEST(ProcessRules, RunningCliProcesses) {
  auto source = std::make_shared<FakeProcessSource>();
  auto probe = std::make_shared<FakeProbe>();
  auto other = entry(*source, 11, "codex", 1, 3);
  other.session_id = platform::processes::kOtherUserSession;
  auto linked = entry(*source, 12, "claude", 1, 4);
  linked.image_name = "2.1.3";  // a link's own name and an image named by its version
  auto helper = entry(*source, 14, "codex", 10, 6);
  probe->images[10] = "/opt/Cursor/cursor";
  probe->names[10] = {"cursor", std::nullopt};
  probe->images[14] = "/opt/Cursor/bin/codex";
  source->set({entry(*source, 1, "systemd", 0, 0), entry(*source, 10, "cursor", 1, 1), other, linked,
               entry(*source, 13, "node", 10, 5), helper, entry(*source, 15, "node", 1, 7),
               entry(*source, 16, "CODEX.EXE", 99, 8), entry(*source, 17, "Cursor-Agent.exe", 1, 9)});
  const DetectPorts ports{source, probe, [] { return std::optional(catalog::load_embedded_index()); }, roots()};
  const auto records = detect_running_cli_processes(ports, {10});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(write_process_record(records[0]),
            R"({"executable_name":"claude","parent_executable":"systemd","start_time":1700000004,"pid":12,"parent_pid":1})");
  EXPECT_EQ(records[1].executable_name, "node");
  EXPECT_EQ(records[1].parent_executable, "cursor");
  EXPECT_EQ(records[2].executable_name, "codex");
  EXPECT_EQ(records[2].pid, 16u);
  EXPECT_FALSE(records[2].parent_executable);  // the parent is not in the list
  EXPECT_EQ(records[3].executable_name, "cursor-agent");  // the longest name, with ".exe"
  EXPECT_EQ(records[3].pid, 17u);
  source->fail();
  EXPECT_TRUE(detect_running_cli_processes(ports, {10}).empty());
}

}  // namespace
}  // namespace cli_scan
