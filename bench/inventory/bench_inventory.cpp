// The streamed reducer of Claude Code's `.claude.json` on a generated 512 MiB file (bytes
// per second of wall time, and the process's peak resident size after it), and the whole
// configuration scan on a typical profile. The files are generated below the temporary
// folder and removed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/inventory/claude_config.h"
#include "core/inventory/scan.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tarvik-bench-inventory-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// One project as Claude Code keeps it: a long prompt history, tool permissions, a few MCP
// servers.
std::string project(int i, int history) {
  std::string s = "\"/home/dev/src/project-" + std::to_string(i) + "\":{\"allowedTools\":[\"Bash(git status)\",\"Edit\"],\"history\":[";
  for (int h = 0; h < history; ++h) {
    if (h) s += ',';
    s += R"x({"display":"refactor the parser so that the error path returns a value instead of throwing, and add tests for)x"
         R"x( the edge cases we talked about yesterday (item )x" +
         std::to_string(h) + R"x()","pastedContents":{}})x";
  }
  s += R"(],"mcpServers":{"fs":{"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem","/home/dev"]}},)"
       R"("hasTrustDialogAccepted":true,"lastCost":0.4182,"lastDuration":912345})";
  return s;
}

// A `.claude.json` of just under `size` bytes.
fs::path generated_claude_json(std::uint64_t size) {
  const fs::path path = bench_dir() / ("claude-" + std::to_string(size) + ".json");
  if (fs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  std::string head = R"({"numStartups":412,"installMethod":"npm","autoUpdates":true,"tipsHistory":{"new-user-warmup":7},)"
                     R"("mcpServers":{"github":{"type":"http","url":"https://api.githubcopilot.com/mcp/"}},)"
                     R"("oauthAccount":{"emailAddress":"dev@example.com","organizationUuid":"0000"},"projects":{)";
  out << head;
  std::uint64_t written = head.size();
  for (int i = 0;; ++i) {
    std::string p = (i ? "," : "") + project(i, 200);
    if (written + p.size() + 2 > size) break;
    out << p;
    written += p.size();
  }
  out << "}}";
  return path;
}

void BM_ReduceClaudeConfig512MiB(benchmark::State& state) {
  const fs::path path = generated_claude_json(inventory::kMaxClaudeConfigBytes);
  const auto bytes = fs::file_size(path);
  std::size_t kept = 0;
  for (auto _ : state) {
    auto r = inventory::read_claude_config(path, inventory::scan_project_members());
    if (r.outcome != inventory::ClaudeConfigRead::Outcome::reduced) state.SkipWithError("not reduced");
    kept = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["kept_KiB"] = static_cast<double>(kept) / 1024.0;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// Runs first, so the peak resident size is the reducer's alone.
BENCHMARK(BM_ReduceClaudeConfig512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A profile with the usual tools: a 650 KiB `.claude.json` with 30 projects (10 of them on
// disk with their own servers and skills), Cursor, VS Code, Codex and Gemini
// configurations, 40 IDE extensions, user and plugin skills, 5 Cursor workspaces.
fs::path typical_profile() {
  const fs::path home = bench_dir() / "home";
  if (fs::exists(home)) return home;
  std::string projects;
  for (int i = 0; i < 30; ++i) {
    const fs::path folder = bench_dir() / ("work/p" + std::to_string(i));
    if (i < 10) {
      write(folder / ".mcp.json", R"({"mcpServers":{"db":{"command":"uvx","args":["mcp-server-postgres"]}}})");
      write(folder / ".claude/skills/deploy/SKILL.md", "# deploy");
    }
    std::string p = project(i, 120);
    p.replace(p.find("/home/dev/src/project-" + std::to_string(i)), ("/home/dev/src/project-" + std::to_string(i)).size(), folder.string());
    projects += (i ? "," : "") + p;
  }
  write(home / ".claude.json", R"({"numStartups":3,"mcpServers":{"ctx":{"command":"npx","args":["-y","@upstash/context7-mcp"]}},"projects":{)" + projects + "}}");
  write(home / ".claude/settings.json", R"({"permissions":{"allow":["Bash"]},"mcpServers":{}})");
  write(home / ".cursor/mcp.json", R"({"mcpServers":{"linear":{"url":"https://mcp.linear.app/sse"},"fs":{"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem"]}}})");
  write(home / ".config/Code/User/mcp.json", R"({"servers":{"github":{"type":"http","url":"https://api.githubcopilot.com/mcp/"}}})");
  write(home / ".config/Code/User/settings.json", R"({"editor.fontSize":13,"files.autoSave":"afterDelay"})");
  write(home / ".gemini/settings.json", R"({"mcpServers":{"git":{"command":"uvx","args":["mcp-server-git"]}}})");
  write(home / ".codex/config.toml", "model = 'o3'\n[mcp_servers.docs]\ncommand = 'npx'\nargs = ['-y', 'docs-mcp']\n");
  for (int i = 0; i < 5; ++i) {
    write(home / (".claude/skills/skill-" + std::to_string(i) + "/SKILL.md"), "# s");
    write(home / (".config/Cursor/User/workspaceStorage/ws" + std::to_string(i) + "/workspace.json"),
          R"({"folder":"file://)" + (bench_dir() / ("work/p" + std::to_string(i))).string() + R"("})");
  }
  for (int i = 0; i < 40; ++i) fs::create_directories(home / (".vscode/extensions/publisher.ext" + std::to_string(i) + "-1.0." + std::to_string(i)));
  fs::create_directories(home / ".vscode/extensions/github.copilot-chat-0.22.1");
  write(home / ".claude/plugins/installed_plugins.json",
        R"({"version":2,"plugins":{"review@team":[{"version":"1.0.0","installPath":")" + (home / ".claude/plugins/cache/review").string() + R"("}]}})");
  write(home / ".claude/plugins/cache/review/skills/check/SKILL.md", "# c");
  write(home / ".claude/plugins/known_marketplaces.json", R"({"team":{"source":{"source":"github","repo":"acme/plugins"}}})");
  return home;
}

void BM_CollectAssetsTypicalProfile(benchmark::State& state) {
  const fs::path home = typical_profile();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto reply = inventory::collect_assets(home, std::nullopt);
    rows = reply.mcps.size() + reply.plugins.size() + reply.skills.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["claude_json_KiB"] = static_cast<double>(fs::file_size(home / ".claude.json")) / 1024.0;
}
BENCHMARK(BM_CollectAssetsTypicalProfile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);  // the generated files
  return 0;
}
