#include "app/observe/cli_scan/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/observe/cli_scan/cli_scan_testing.h"
#include "app/observe/cli_scan/service.h"
#include "core/catalog/index.h"
#include "core/inventory/test_tree.h"
#include "core/logging/logging.h"
#include "platform/fake_process_source.h"

namespace cli_scan {
namespace {

using inventory::testing::TempTree;
using platform::processes::testing::FakeProcessSource;
using testing::FakeProbe;
namespace fs = std::filesystem;

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<logging::CapturingSink>()) { logging::install(sink_); }
  ~LogCapture() { logging::uninstall(); }
  std::vector<std::string> lines_with(std::string_view text) const {
    std::vector<std::string> out;
    for (const auto& l : sink_->lines())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::shared_ptr<logging::CapturingSink> sink_;
};

struct World {
  TempTree tree;
  std::shared_ptr<FakeProcessSource> source = std::make_shared<FakeProcessSource>();
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  std::optional<catalog::CatalogIndex> catalog = catalog::load_embedded_index();
  std::vector<std::pair<Rows, Rows>> merged;
  std::vector<std::string> path;
  base::FakeClock clock;

  ScanPorts ports() {
    ScanPorts p;
    p.catalog_snapshot = [this] { return catalog; };
    p.merge_cli_detections = [this](const Rows& i, const Rows& r) { merged.emplace_back(i, r); };
    p.running_apps_copy = [] { return std::set<std::uint32_t>{}; };
    p.search_environment = [this] {
      cli_detect::SearchEnvironment env;
      env.profile = tree.root().native();
      env.local = (tree / ".local/share").native();
      env.path_entries = path;
      env.system_folders.clear();
      return env;
    };
    p.processes = source;
    p.probe = probe;
    p.roots = {{"/opt"}, std::nullopt, std::nullopt};
    return p;
  }
  fs::path program(std::string_view rel) {
    const auto p = tree.write(rel, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
};

std::vector<std::string> ids(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.bundle_id);
  return out;
}

TEST(CliScan, FirstCycleOfAnEmptyWorld) {
  LogCapture log;
  World w;
  Scanner scanner(w.ports(), w.clock);
  const auto report = scanner.cycle();
  EXPECT_TRUE(report.started);
  const auto lines = log.lines_with("cli scan:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cli scan: 0 CLI(s) installed, 0 running (0 program file(s), 0 process(es) compared)"),
            std::string::npos)
      << lines[0];
  scanner.cycle();
  EXPECT_EQ(log.lines_with("cli scan:").size(), 1u);  // unchanged: no second line
  EXPECT_EQ(w.merged.size(), 2u);                    // handed on every cycle
  EXPECT_EQ(write_cycle_report(report), R"({"installed":[],"running":[],"program_files":0,"processes":0})");
}

TEST(CliScan, WaitsForTheSensorsAndWarnsOnce) {
  LogCapture log;
  World w;
  w.catalog.reset();
  Scanner scanner(w.ports(), w.clock);
  EXPECT_FALSE(scanner.cycle().started);
  EXPECT_FALSE(scanner.cycle().started);
  EXPECT_EQ(log.lines_with(kNotStarted).size(), 1u);
  EXPECT_TRUE(w.merged.empty());
  w.catalog = catalog::load_embedded_index();
  w.program(".local/bin/codex");
  const auto report = scanner.cycle();
  EXPECT_TRUE(report.started);
  EXPECT_EQ(ids(report.rows.file_rows), (std::vector<std::string>{"cli:codex-cli"}));
  // Later catalogue changes do not change the names searched.
  w.catalog->cli_apps.clear();
  w.clock.advance_ms(601'000);
  EXPECT_EQ(scanner.cycle().rows.file_rows.size(), 1u);
}

TEST(CliScan, InstalledFiles) {
  World w;
  w.program(".npm-global/lib/node_modules/@openai/codex/bin/codex.js");
  fs::create_directories(w.tree / ".npm-global/bin");
  fs::create_symlink("../lib/node_modules/@openai/codex/bin/codex.js", w.tree / ".npm-global/bin/codex");
  w.tree.folder(".local/bin/gemini");                                   // a folder
  fs::create_symlink(w.tree / "missing", w.tree / ".local/bin/copilot");  // dangling
  w.tree.write(".cargo/bin/copilot", "not executable");
  w.program(".grok/bin/agent");                                          // generic name, tool folder
  w.program(".local/share/Morvenet/bin/gemini");                         // a shim
  w.program("rel/gemini");
  w.tree.folder(".bun/bin");
  ASSERT_EQ(::mkfifo((w.tree / ".bun/bin/copilot").c_str(), 0700), 0);  // never opened
  w.tree.write(".volta", "a file where a folder is looked for");
  w.program(std::string(".cargo/bin/\xff"));
  w.path = {"rel", (w.tree / ".local/share/Morvenet/bin").native()};
  const fs::path cwd = fs::current_path();
  fs::current_path(w.tree.root());
  Scanner scanner(w.ports(), w.clock);
  const auto report = scanner.cycle();
  fs::current_path(cwd);
  EXPECT_EQ(ids(report.rows.file_rows), (std::vector<std::string>{"cli:codex-cli", "cli:cursor-cli"}));
  EXPECT_EQ(report.program_files, 2u);
}

TEST(CliScan, FileSearchAtMostEvery600Seconds) {
  World w;
  Scanner scanner(w.ports(), w.clock);
  EXPECT_TRUE(scanner.cycle().rows.file_rows.empty());
  w.program(".local/bin/gemini");
  w.clock.advance_ms(599'999);
  EXPECT_TRUE(scanner.cycle().rows.file_rows.empty());
  w.clock.advance_ms(1'000);
  EXPECT_EQ(ids(scanner.cycle().rows.file_rows), (std::vector<std::string>{"cli:gemini-cli"}));
}

TEST(CliScan, RunningProcesses) {
  World w;
  auto e = [&](std::uint32_t pid, std::string started_as, std::string image) {
    auto entry = w.source->entry(pid, std::move(started_as));
    entry.image_name = std::move(image);
    return entry;
  };
  auto other_user = e(30, "gemini", "gemini");
  other_user.session_id = platform::processes::kOtherUserSession;
  w.source->set({e(10, "codex", "codex"), e(11, "node", "node"), e(12, "python3", "python3"), other_user,
                 e(13, "MainThread", "copilot"), e(14, "bun", "bun")});
  w.probe->images[10] = "/t/.npm-global/lib/node_modules/@openai/codex/vendor/x/codex/codex";
  w.probe->args[11] = {"/t/.npm-global/bin/gemini", "--yolo"};
  w.probe->resolved["/t/.npm-global/bin/gemini"] = "/t/.npm-global/lib/node_modules/@google/gemini-cli/dist/index.js";
  w.probe->images[13] = "/usr/lib/node_modules/@github/copilot/copilot";
  Scanner scanner(w.ports(), w.clock);
  const auto report = scanner.cycle();
  EXPECT_EQ(ids(report.rows.process_rows),
            (std::vector<std::string>{"cli:codex-cli", "cli:gemini-cli", "cli:copilot-cli"}));
  EXPECT_EQ(report.processes, 4u);  // codex, node, the copilot image and bun
  // A tool's process inside a desktop app's folder is the app's.
  w.source->set({e(10, "codex", "codex"), e(20, "cursor", "cursor")});
  auto child = e(10, "codex", "codex");
  child.parent_pid = 20;
  child.start_ticks = 200;
  w.source->set({child, e(20, "cursor", "cursor")});
  w.probe->images[10] = "/opt/Cursor/resources/codex";
  w.probe->images[20] = "/opt/Cursor/cursor";
  auto ports = w.ports();
  ports.running_apps_copy = [] { return std::set<std::uint32_t>{20}; };
  Scanner with_app(ports, w.clock);
  EXPECT_TRUE(with_app.cycle().rows.process_rows.empty());
  w.source->fail();
  EXPECT_TRUE(scanner.cycle().rows.process_rows.empty());
}

TEST(CliScan, ThreadCyclesUntilStopped) {
  World w;
  base::FakeClock clock;
  base::FakeSleeper sleeper(&clock);
  base::StopSignal stop;
  auto ports = w.ports();
  ports.merge_cli_detections = [&](const Rows&, const Rows&) {
    w.merged.emplace_back();
    if (w.merged.size() == 3) stop.request_stop();
  };
  scan_thread_main(ports, {clock, sleeper, stop});
  EXPECT_EQ(w.merged.size(), 3u);
  EXPECT_EQ(sleeper.calls(), (std::vector<std::int64_t>{kCyclePeriodMs, kCyclePeriodMs, kCyclePeriodMs}));
}

TEST(CliScan, InventoryService) {
  TempTree t;
  t.folder(".gemini");
  int spawned = 0;
  auto service = make_inventory_service(
      {nullptr, [&] { return std::optional<fs::path>(t.root()); }, [&](std::function<ScanPorts()>) { ++spawned; }});
  service->spawn_cli_scan_thread_once();
  EXPECT_EQ(spawned, 1);
  EXPECT_EQ(service->tool_install_locations(2), 1);
  EXPECT_EQ(service->tool_install_locations(1), 0);
  EXPECT_EQ(service->tool_install_locations(9), 0);
  auto no_profile = make_inventory_service({nullptr, [] { return std::optional<fs::path>(); }, [](auto) {}});
  EXPECT_EQ(no_profile->tool_install_locations(2), 0);
}

TEST(CliScan, CandidateFileNames) {
  EXPECT_EQ(candidate_file_names(true, {"codex", "agent"}),
            (std::vector<std::string>{"codex.exe", "codex.cmd", "codex.ps1", "agent.exe", "agent.cmd", "agent.ps1"}));
  EXPECT_EQ(candidate_file_names(false, {"codex"}), (std::vector<std::string>{"codex"}));
}

}  // namespace
}  // namespace cli_scan
