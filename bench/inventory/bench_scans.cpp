// The asset scan of device sync over a large fixture home (45 projects in a 40 MiB
// `.claude.json`, 200 skills, 60 hook files, 20 plugins, 100 Ollama models, four tool
// programs whose versions are cached after the first scan), and the command-line tool
// scan's cycle over a generated /proc tree of 1000 processes (50 of them AI tools or
// node hosts), with and without its file search. The trees are written below the
// temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/observe/cli_scan/cli_scan_testing.h"
#include "app/observe/cli_scan/scan.h"
#include "core/catalog/index.h"
#include "core/inventory/asset_scan.h"
#include "platform/fake_process_source.h"

namespace {

namespace fs = std::filesystem;

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / ("tarvik-bench-scans-" + std::to_string(::getpid()));
  return dir;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
  }
} cleanup;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void program(const fs::path& path, const std::string& version) {
  write(path, "#!/bin/sh\necho '" + version + "'\n");
  fs::permissions(path, fs::perms::owner_all);
}

const fs::path& large_home() {
  static const fs::path home = [] {
    const fs::path h = bench_dir() / "home";
    std::string projects;
    const std::string history(900'000, 'x');
    for (int i = 0; i < 45; ++i) {
      const fs::path folder = h / ("work/p" + std::to_string(i));
      write(folder / ".mcp.json", R"({"mcpServers":{"db":{"command":"uvx","args":["mcp-server-postgres"]}}})");
      write(folder / ".claude/settings.json", R"({"hooks":{"Stop":[{"hooks":[{"command":"notify.sh"}]}]}})");
      write(folder / ".claude/skills/deploy/SKILL.md", "# deploy\n" + std::string(2000, 'd'));
      projects += std::string(i ? "," : "") + "\"" + folder.native() + R"(":{"history":[")" + history +
                  R"("],"mcpServers":{"local":{"command":"node","args":["srv.js"]}},"disabledMcpServers":["local"]})";
    }
    write(h / ".claude.json", R"({"oauthAccount":{"emailAddress":"a@example.com"},"projects":{)" + projects + "}}");
    write(h / ".claude/settings.json", R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"command":"audit"}]}]}})");
    for (int i = 0; i < 200; ++i)
      for (int f = 0; f < 5; ++f)
        write(h / (".claude/skills/s" + std::to_string(i) + "/f" + std::to_string(f) + ".md"), std::string(1500, 's'));
    for (int i = 0; i < 60; ++i)
      write(h / (".grok/hooks/h" + std::to_string(i) + ".json"), R"({"beforeSubmit":[{"command":"g"}]})");
    std::string installed = R"({"plugins":{)";
    for (int i = 0; i < 20; ++i) {
      const fs::path folder = h / (".claude/plugins/cache/mk/p" + std::to_string(i));
      write(folder / "hooks/hooks.json", R"({"hooks":{"Stop":[{"command":"x"}]}})");
      write(folder / "skills/k/SKILL.md", "# k");
      write(folder / "commands/a.md", "a");
      installed += std::string(i ? "," : "") + "\"p" + std::to_string(i) + R"(@mk":[{"version":"1","installPath":")" +
                   folder.native() + R"("}])";
    }
    write(h / ".claude/plugins/installed_plugins.json", installed + "}}");
    const std::string manifest = R"({"layers":[{"size":4000000000}],"config":{"size":500,"digest":"sha256:00"}})";
    for (int i = 0; i < 100; ++i)
      write(h / (".ollama/models/manifests/registry.ollama.ai/library/m" + std::to_string(i) + "/latest"), manifest);
    write(h / ".codex/config.toml", "model = 'o3'\n[mcp_servers.docs]\ncommand = 'npx'\n");
    write(h / ".gemini/settings.json", R"({"mcpServers":{"git":{"command":"uvx"}}})");
    program(h / "bin/claude", "2.1.3 (Claude Code)");
    program(h / "bin/codex", "codex-cli 0.9.1");
    program(h / "bin/gemini", "0.1.18");
    program(h / "bin/copilot", "0.0.330");
    return h;
  }();
  return home;
}

void BM_AssetScanLargeHome(benchmark::State& state) {
  const fs::path& home = large_home();
  inventory::InventoryLocations l;
  l.search_folders = {home / "bin"};
  l.claude_managed_folder = home / "etc/claude-code";
  l.codex_managed_file = home / "etc/codex.toml";
  l.gemini_managed_file = home / "etc/gemini.json";
  l.vscode_user_folder = home / ".config/Code/User";
  l.ollama_models_folder = home / ".ollama/models";
  const auto salt = path_salt::salt_from_bytes(std::string(64, 'a'));
  inventory::collect_rows(home, l, salt);  // the versions are learnt once
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = inventory::collect_rows(home, l, salt);
    rows = r.runtimes.size() + r.mcp_servers.size() + r.plugins.size() + r.skills.size() + r.hooks.size() +
           r.local_models.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["claude_json_MiB"] = static_cast<double>(fs::file_size(home / ".claude.json")) / 1048576.0;
}
BENCHMARK(BM_AssetScanLargeHome)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kProcesses = 1000;

const fs::path& proc_tree() {
  static const fs::path root = [] {
    const fs::path r = bench_dir() / "proc";
    platform::processes::testing::write_fake_boot_time(r, 1'700'000'000);
    static const char* kTools[] = {"codex", "gemini", "copilot", "grok", "node"};
    for (int i = 1; i <= kProcesses; ++i) {
      platform::processes::testing::FakeProcEntry e;
      e.pid = static_cast<std::uint32_t>(i + 100);
      e.parent_pid = 1;
      e.session = 3;
      if (i % 20 == 0) {
        e.comm = kTools[(i / 20) % 5];
        e.exe = "/home/u/.npm-global/lib/node_modules/@openai/codex/vendor/" + e.comm;
        e.cmdline = e.exe + '\0' + "/home/u/.npm-global/lib/node_modules/@google/gemini-cli/dist/index.js" + '\0';
      } else {
        e.comm = "worker-" + std::to_string(i % 37);
        e.exe = "/usr/bin/" + e.comm;
        e.cmdline = e.exe + '\0' + "--flag" + '\0';
      }
      platform::processes::testing::write_fake_proc_entry(r, e);
    }
    platform::processes::testing::write_fake_proc_entry(r, {99, 1, 5, 0, 3, "agent", "", "/opt/agent"});
    return r;
  }();
  return root;
}

cli_scan::ScanPorts cycle_ports() {
  cli_scan::ScanPorts p;
  static const auto catalog = catalog::load_embedded_index();
  p.catalog_snapshot = [] { return std::optional(catalog); };
  p.running_apps_copy = [] { return std::set<std::uint32_t>{}; };
  p.search_environment = [] {
    cli_detect::SearchEnvironment env;
    env.profile = large_home().native();
    env.local = (large_home() / ".local/share").native();
    env.path_entries = {(large_home() / "bin").native()};
    env.system_folders.clear();
    return env;
  };
  p.processes = std::make_shared<platform::processes::ProcProcessSource>(proc_tree(), 99, 0);
  p.probe = std::make_shared<cli_scan::testing::FakeProbe>(proc_tree());
  p.roots = {{"/opt"}, std::nullopt, std::nullopt};
  return p;
}

void BM_CliCycle1000Processes(benchmark::State& state) {
  cli_scan::Scanner scanner(cycle_ports(), base::system_clock());
  scanner.cycle();  // the file search; the later cycles of the next 600 s have none
  std::size_t running = 0;
  for (auto _ : state) {
    auto r = scanner.cycle();
    running = r.rows.process_rows.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["running_rows"] = static_cast<double>(running);
  state.SetItemsProcessed(state.iterations() * kProcesses);
}
BENCHMARK(BM_CliCycle1000Processes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CliCycleWithFileSearch(benchmark::State& state) {
  const auto ports = cycle_ports();
  for (auto _ : state) {
    cli_scan::Scanner scanner(ports, base::system_clock());
    auto r = scanner.cycle();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CliCycleWithFileSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
