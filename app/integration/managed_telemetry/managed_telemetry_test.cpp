#include "app/integration/managed_telemetry/managed_telemetry.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/integration/config_write/config_write.h"
#include "core/logging/logging.h"

namespace {

namespace fs = std::filesystem;
using namespace managed_telemetry;
using tool_config::ManagedTool;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "managed-telemetry-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::optional<std::string> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class FakeLauncher final : public ElevatedLauncher {
 public:
  ElevatedOutcome run(const fs::path& program, const std::vector<std::string>& args, std::chrono::seconds wait) override {
    calls.push_back({program.string(), args, wait});
    return answer;
  }
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::chrono::seconds wait;
  };
  std::vector<Call> calls;
  ElevatedOutcome answer{ElevatedOutcome::Kind::exited, 0};
};

class ManagedTelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::install(sink);
    roots = {dir.path / "opt", dir.path / "etc", dir.path / "home"};
    fs::create_directories(roots.profile / ".codex");  // Codex's own folder, as the tool keeps it
    d.is_enrolled = [this] { return enrolled; };
    d.otlp_port = [this] { return std::pair<bool, std::uint16_t>{true, port}; };
    d.source_enabled = [this](std::string_view s) { return !off_sources.contains(std::string(s)); };
    d.machine_roots = [this]() -> std::optional<tool_config::MachineRoots> { return roots; };
    d.tool_present = [this](ManagedTool t) { return present.contains(t); };
    d.elevated_args = [](const ElevatedRequest& r) {
      std::vector<std::string> a{"--morvenet-elevated", r.kind == ElevatedRequest::Kind::apply ? "apply" : "remove"};
      if (r.kind == ElevatedRequest::Kind::apply) {
        a.push_back("--port");
        a.push_back(std::to_string(r.port));
      }
      a.push_back("--runtime");
      a.insert(a.end(), r.runtimes.begin(), r.runtimes.end());
      return a;
    };
    d.program_path = []() -> std::optional<fs::path> { return fs::path("/opt/Morvenet/tarvik_desktop"); };
    d.launcher = launcher;
    d.write_file = [this](const fs::path& p, const std::optional<std::string>& t, ManagedTool tool) -> base::Status {
      if (fail_writes) return base::fail("disk full");
      return config_write::write_managed(p, t, tool);
    };
    d.read_file = [](const fs::path& p) { return read(p); };
  }
  void TearDown() override { logging::uninstall(); }

  fs::path codex() const { return roots.profile / ".codex" / "config.toml"; }
  fs::path claude() const { return roots.program_data / "claude-code" / "managed-settings.json"; }
  void install_hook_program() { write(roots.program_files / "Morvenet" / "tarvik-hook", "#!/bin/sh\n"); }

  TempDir dir;
  tool_config::MachineRoots roots;
  Deps d;
  bool enrolled = true;
  std::uint16_t port = 4318;
  std::set<std::string> off_sources;
  std::set<ManagedTool> present;
  bool fail_writes = false;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::shared_ptr<logging::CapturingSink> sink = std::make_shared<logging::CapturingSink>();
};

TEST_F(ManagedTelemetryTest, StatusesInToolOrderWithoutEnrollment) {
  enrolled = false;
  present = {ManagedTool::Codex};
  fs::create_directories(roots.profile / ".codex");
  const auto s = status(d);
  ASSERT_EQ(s.size(), 5u);
  const std::vector<std::string> order = {"claude-code", "codex-cli", "gemini-cli", "copilot-cli", "cursor"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s[i].runtime, order[i]);
  EXPECT_EQ(s[1].path, codex().string());
  EXPECT_EQ(s[1].state, TelemetryState::inactive);
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(s[i].state, TelemetryState::not_installed) << order[i];
}

TEST_F(ManagedTelemetryTest, NoToolsNoFilesNoPrompt) {
  const auto r = apply(d);
  EXPECT_EQ(r.changed, 0u);
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(launcher->calls.empty());
  for (const auto& s : r.statuses) EXPECT_EQ(s.state, TelemetryState::not_installed);
}

TEST_F(ManagedTelemetryTest, OnlyTheCodexFileNeedsNoPrompt) {
  present = {ManagedTool::Codex};
  install_hook_program();
  const auto r = apply(d);
  EXPECT_TRUE(launcher->calls.empty());
  EXPECT_EQ(r.changed, 1u);
  const auto text = read(codex());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("# >>> morvenet-telemetry"), std::string::npos);
  EXPECT_NE(text->find("# >>> morvenet-hooks"), std::string::npos);
  EXPECT_EQ(r.statuses[1].state, TelemetryState::applied);
  EXPECT_FALSE(sink->contains("UAC helper"));
}

// "applied" for Codex means its hook entries will run: the trust records that Codex asks
// for are the agent's to write; what the user or the machine turned off is reported.
TEST_F(ManagedTelemetryTest, CodexAppliedOnlyWhenItsHooksRun) {
  present = {ManagedTool::Codex};
  install_hook_program();
  ASSERT_EQ(apply(d).statuses[1].state, TelemetryState::applied);
  const std::string installed = *read(codex());
  const std::string key = codex().lexically_normal().string() + ":stop:0:0";
  EXPECT_NE(installed.find("[hooks.state.\"" + key + "\"]\ntrusted_hash = \"sha256:"), std::string::npos);

  // Written by an older agent: the entries without their trust records.
  std::string untrusted = installed;
  while (true) {
    const auto at = untrusted.find("[hooks.state.");
    if (at == std::string::npos) break;
    untrusted.erase(at, untrusted.find('\n', untrusted.find("trusted_hash", at)) + 1 - at);
  }
  write(codex(), untrusted);
  EXPECT_EQ(status(d)[1].state, TelemetryState::pending);
  EXPECT_EQ(apply(d).statuses[1].state, TelemetryState::applied);
  EXPECT_EQ(*read(codex()), installed);

  write(codex(), "[features]\nhooks = false\n\n" + installed);
  EXPECT_EQ(status(d)[1], (ManagedTelemetryStatus{"codex-cli", codex().string(), TelemetryState::conflict,
                                                   std::string(tool_config::kCodexHooksOffMessage)}));
  write(codex(), installed);
  write(roots.program_data / "codex" / "requirements.toml", "allow_managed_hooks_only = true\n");
  EXPECT_EQ(status(d)[1].detail, std::string(tool_config::kCodexManagedOnlyMessage));
  fs::remove(roots.program_data / "codex" / "requirements.toml");
  EXPECT_EQ(status(d)[1].state, TelemetryState::applied);
  // Without the hook program there are no entries to run: telemetry alone is applied.
  fs::remove(roots.program_files / "Morvenet" / "tarvik-hook");
  EXPECT_EQ(apply(d).statuses[1].state, TelemetryState::applied);
  EXPECT_EQ(read(codex())->find("hooks.state"), std::string::npos);
}

// "applied" for Claude Code and Gemini CLI means they run the entries: a switch in their
// settings that turns every hook off makes it a conflict that names the switch and file.
TEST_F(ManagedTelemetryTest, HooksSwitchedOffByTheToolsOwnSettingsAreAConflict) {
  install_hook_program();
  const std::string hook = tool_config::hook_program_path(roots).string();
  const fs::path gemini = roots.program_data / "gemini-cli" / "settings.json";
  const fs::path claude_user = roots.profile / ".claude" / "settings.json";
  const fs::path gemini_user = roots.profile / ".gemini" / "settings.json";
  // The managed file as the elevated apply writes it, with `extra` members of the admin's.
  auto managed = [&](ManagedTool tool, const std::string& extra) {
    std::string text = tool_config::install_hooks(tool, extra, true, port, hook).text;
    return text;
  };
  struct Case {
    const char* what;
    std::string claude_managed, claude_user_text, gemini_managed, gemini_user_text;
    std::string claude_detail, gemini_detail;  // empty: applied
  };
  const std::vector<Case> cases = {
      {"nothing switched off", "{}", "{\"model\": \"opus\"}", "{}", "{\"ui\": {}}", "", ""},
      // Claude Code still runs managed hooks under a user's disableAllHooks.
      {"the user's switches", "{}", "{\"disableAllHooks\": true}", "{}", "{\"hooksConfig\": {\"enabled\": false}}", "",
       "Gemini CLI runs no hooks: hooksConfig.enabled is false in " + gemini_user.string()},
      {"the machine's switches", "{\"disableAllHooks\": true}", "", "{\"hooksConfig\": {\"enabled\": false}}", "",
       "Claude Code runs no hooks: disableAllHooks is set in " + claude().string(),
       "Gemini CLI runs no hooks: hooksConfig.enabled is false in " + gemini.string()},
      {"switched off only where it does not count", "{}", "{\"disableAllHooks\": false}",
       "{\"hooksConfig\": {\"enabled\": true}}", "{\"hooksConfig\": {\"enabled\": false}}", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(claude(), managed(ManagedTool::ClaudeCode, c.claude_managed));
    write(gemini, managed(ManagedTool::GeminiCli, c.gemini_managed));
    fs::remove(claude_user);
    fs::remove(gemini_user);
    if (!c.claude_user_text.empty()) write(claude_user, c.claude_user_text);
    if (!c.gemini_user_text.empty()) write(gemini_user, c.gemini_user_text);
    const auto s = status(d);
    EXPECT_EQ(s[0].state, c.claude_detail.empty() ? TelemetryState::applied : TelemetryState::conflict);
    EXPECT_EQ(s[0].detail.value_or(""), c.claude_detail);
    EXPECT_EQ(s[2].state, c.gemini_detail.empty() ? TelemetryState::applied : TelemetryState::conflict);
    EXPECT_EQ(s[2].detail.value_or(""), c.gemini_detail);
  }
}

// Codex keeps a user's "off" for one hook in that hook's trust record, inside the agent's
// block: the next apply writes the block afresh, and until then the status says so.
TEST_F(ManagedTelemetryTest, ACodexEntryTurnedOffByTheUserIsSaidBeforeTheApplyTurnsItOn) {
  present = {ManagedTool::Codex};
  install_hook_program();
  ASSERT_EQ(apply(d).statuses[1].state, TelemetryState::applied);
  std::string text = *read(codex());
  const auto at = text.find("trusted_hash", text.find("[hooks.state."));
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "enabled = false\n");
  write(codex(), text);
  const auto s = status(d)[1];
  EXPECT_EQ(s.state, TelemetryState::conflict);
  EXPECT_EQ(s.detail, std::string(tool_config::kCodexHookTurnedOffMessage) + "; the next apply turns it on again");
  EXPECT_EQ(apply(d).statuses[1].state, TelemetryState::applied);
}

// A managed file that exists but cannot be read is left alone by the apply and the
// elevated helper alike: the status names the cause instead of asking for an admin.
TEST_F(ManagedTelemetryTest, AManagedFileThatCannotBeReadIsAConflictWithItsCause) {
  install_hook_program();
  constexpr std::size_t kMax = 64;
  d.read_file = [](const fs::path& p) -> std::optional<std::string> {
    if (unreadable_reason(p, kMax)) return std::nullopt;
    return read(p);
  };
  d.unreadable = [](const fs::path& p) { return unreadable_reason(p, kMax); };
  const fs::path gemini = roots.program_data / "gemini-cli" / "settings.json";
  write(claude(), "{\"env\": {\"X\": \"" + std::string(kMax, 'x') + "\"}}\n");
  fs::create_directories(gemini);  // a folder where the file belongs
  const auto r = apply(d);
  EXPECT_TRUE(launcher->calls.empty());
  EXPECT_EQ(r.changed, 0u);
  EXPECT_EQ(r.statuses[0].state, TelemetryState::conflict);
  EXPECT_EQ(r.statuses[0].detail, "the file cannot be read: it is larger than 64 bytes");
  EXPECT_EQ(r.statuses[2].state, TelemetryState::conflict);
  EXPECT_EQ(r.statuses[2].detail, "the file cannot be read: it is not a regular file");
  EXPECT_EQ(unreadable_reason(dir.path / "missing.json", kMax), std::nullopt);

  // The per-user file as a symbolic link to the user's dotfiles: never written through.
  present = {ManagedTool::Codex};
  write(dir.path / "dotfiles" / "config.toml", "model = \"o3\"\n");
  fs::create_symlink(dir.path / "dotfiles" / "config.toml", codex());
  const auto linked = apply(d);
  EXPECT_EQ(linked.statuses[1].state, TelemetryState::conflict);
  EXPECT_EQ(linked.statuses[1].detail, "the file is a symbolic link, which Morvenet does not write through");
  EXPECT_EQ(*read(dir.path / "dotfiles" / "config.toml"), "model = \"o3\"\n");
}

// The user's own collector receives nothing while the managed settings are applied: the
// status detail and the apply's log line name it, without its path or credentials.
TEST_F(ManagedTelemetryTest, AUsersOwnEndpointIsNamedAsOverridden) {
  install_hook_program();
  const std::string hook = tool_config::hook_program_path(roots).string();
  write(claude(), tool_config::install_hooks(ManagedTool::ClaudeCode, std::nullopt, true, port, hook).text);
  const fs::path gemini = roots.program_data / "gemini-cli" / "settings.json";
  write(gemini, tool_config::install_hooks(ManagedTool::GeminiCli, std::nullopt, true, port, hook).text);
  const fs::path claude_user = roots.profile / ".claude" / "settings.json";
  const fs::path gemini_user = roots.profile / ".gemini" / "settings.json";
  struct Case {
    const char* what;
    std::string claude_user_text, gemini_user_text;
    std::string claude_endpoint, gemini_endpoint;  // empty: no detail
  };
  const std::vector<Case> cases = {
      {"none of the user's", R"({"model": "opus"})", R"({"telemetry": {"enabled": true}})", "", ""},
      {"the user's collectors",
       R"({"env": {"OTEL_EXPORTER_OTLP_ENDPOINT": "https://user:secret@otel.example.com:4318/v1?key=k"}})",
       R"({"telemetry": {"otlpEndpoint": "http://collector.lan:4317"}})", "https://otel.example.com:4318",
       "http://collector.lan:4317"},
      {"the agent's own receiver", R"({"env": {"OTEL_EXPORTER_OTLP_ENDPOINT": "http://127.0.0.1:4318/"}})",
       R"({"telemetry": {"otlpEndpoint": "http://127.0.0.1:4318"}})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(claude_user, c.claude_user_text);
    write(gemini_user, c.gemini_user_text);
    auto detail = [](const std::string& endpoint, const fs::path& file) {
      return endpoint.empty() ? std::optional<std::string>()
                              : "the managed settings override the user's own OpenTelemetry endpoint " + endpoint +
                                    " in " + file.string();
    };
    const auto r = apply(d);
    EXPECT_EQ(r.statuses[0], (ManagedTelemetryStatus{"claude-code", claude().string(), TelemetryState::applied,
                                                      detail(c.claude_endpoint, claude_user)}));
    EXPECT_EQ(r.statuses[2], (ManagedTelemetryStatus{"gemini-cli", gemini.string(), TelemetryState::applied,
                                                      detail(c.gemini_endpoint, gemini_user)}));
    // The log line names the endpoint; log redaction shortens the file's folder.
    for (const std::string& e : {c.claude_endpoint, c.gemini_endpoint})
      if (!e.empty()) {
        EXPECT_TRUE(sink->contains("managed telemetry: the managed settings override the user's own OpenTelemetry endpoint " +
                                   e + " in "));
      }
  }
  EXPECT_FALSE(sink->contains("secret"));
}

TEST_F(ManagedTelemetryTest, MissingHookProgramGivesTelemetryOnly) {
  present = {ManagedTool::Codex, ManagedTool::ClaudeCode};
  const auto r = apply(d);
  ASSERT_EQ(launcher->calls.size(), 1u);  // Claude Code's machine-wide file still needs the job
  EXPECT_EQ(launcher->calls[0].args, (std::vector<std::string>{"--morvenet-elevated", "apply", "--port", "4318", "--runtime", "claude-code"}));
  EXPECT_EQ(launcher->calls[0].wait, std::chrono::seconds(180));
  const auto text = read(codex());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("morvenet-hooks"), std::string::npos);
  EXPECT_EQ(r.statuses[1].state, TelemetryState::applied);
  EXPECT_EQ(r.statuses[0].state, TelemetryState::needs_admin);  // the fake helper wrote nothing
  EXPECT_TRUE(sink->contains("managed telemetry: UAC helper Exited(0)"));
}

TEST_F(ManagedTelemetryTest, SignedOutRemovesTheAgentsContent) {
  present = {ManagedTool::Codex};
  install_hook_program();
  const std::string user = "model = \"o3\"\n";
  write(codex(), user);
  write(claude(), R"({"env":{"CLAUDE_CODE_ENABLE_TELEMETRY":"1"}})");
  apply(d);
  EXPECT_NE(*read(codex()), user);
  enrolled = false;
  launcher->calls.clear();
  const auto r = apply(d);
  EXPECT_EQ(*read(codex()), user);  // the user's bytes again
  EXPECT_FALSE(fs::exists(codex().string() + ".morvenet-backup"));
  ASSERT_EQ(launcher->calls.size(), 1u);
  EXPECT_EQ(launcher->calls[0].args, (std::vector<std::string>{"--morvenet-elevated", "remove", "--runtime", "claude-code"}));
  EXPECT_EQ(r.statuses[1].state, TelemetryState::inactive);
}

TEST_F(ManagedTelemetryTest, HookItemOffRemovesHookEntries) {
  present = {ManagedTool::Codex};
  install_hook_program();
  apply(d);
  ASSERT_NE(read(codex())->find("morvenet-hooks"), std::string::npos);
  off_sources = {"hook.claude_code"};
  apply(d);
  EXPECT_EQ(read(codex())->find("morvenet-hooks"), std::string::npos);
  EXPECT_NE(read(codex())->find("morvenet-telemetry"), std::string::npos);
}

TEST_F(ManagedTelemetryTest, DeclinedPromptChangesNothing) {
  present = {ManagedTool::Codex, ManagedTool::GeminiCli};
  const std::string user = "model = \"o3\"\n";
  write(codex(), user);
  launcher->answer = {ElevatedOutcome::Kind::failed, 1223};
  const auto r = apply(d);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.changed, 0u);
  EXPECT_EQ(*read(codex()), user);
  EXPECT_EQ(r.statuses[2].state, TelemetryState::needs_admin);
  EXPECT_EQ(r.statuses[1].state, TelemetryState::pending);
  EXPECT_TRUE(sink->contains("managed telemetry: UAC helper Failed(1223)"));
}

TEST_F(ManagedTelemetryTest, ConflictsAndFilesThatAreNotText) {
  write(claude(), R"({"env":{"OTEL_EXPORTER_OTLP_ENDPOINT":"https://collector.example:4318"}})");
  write(codex(), std::string("model = \"\xff\"\n"));
  const auto before = read(codex());
  const auto r = apply(d);
  EXPECT_TRUE(launcher->calls.empty());  // the refused file is left out of the job
  EXPECT_EQ(r.statuses[0].state, TelemetryState::conflict);
  EXPECT_EQ(r.statuses[0].detail, "OTEL_EXPORTER_OTLP_ENDPOINT already points at https://collector.example:4318");
  EXPECT_EQ(r.statuses[1].state, TelemetryState::conflict);
  EXPECT_EQ(r.statuses[1].detail, "the file cannot be read as UTF-8 text");
  EXPECT_EQ(read(codex()), before);
  write(roots.program_data / "gemini-cli" / "settings.json", "not json");
  EXPECT_EQ(status(d)[2].detail, "the existing file is not a JSON object");
}

TEST_F(ManagedTelemetryTest, CursorWithoutHookProgramIsInactive) {
  present = {ManagedTool::Cursor};
  EXPECT_EQ(status(d)[4].state, TelemetryState::inactive);
  install_hook_program();
  EXPECT_EQ(status(d)[4].state, TelemetryState::needs_admin);
}

TEST_F(ManagedTelemetryTest, AFailedPerUserWriteIsLoggedAndPending) {
  present = {ManagedTool::Codex};
  fail_writes = true;
  const auto r = apply(d);
  EXPECT_TRUE(sink->contains("managed telemetry: per-user file not changed (disk full)"));
  EXPECT_EQ(r.statuses[1].state, TelemetryState::pending);
  EXPECT_EQ(r.changed, 0u);
}

TEST_F(ManagedTelemetryTest, AHelperThatNeverEndsOnAnInjectedClock) {
  present = {ManagedTool::ClaudeCode};
  base::FakeClock clock;
  base::FakeSleeper sleeper(&clock);
  d.launcher = direct_launcher(clock, sleeper);
  d.program_path = []() -> std::optional<fs::path> { return fs::path("/bin/sleep"); };
  d.elevated_args = [](const ElevatedRequest&) { return std::vector<std::string>{"2"}; };
  const std::int64_t start = clock.monotonic_ms();
  apply(d);
  EXPECT_TRUE(sink->contains("managed telemetry: UAC helper NoExitCode"));
  EXPECT_GE(clock.monotonic_ms() - start, 180'000);
}

TEST_F(ManagedTelemetryTest, LaunchersMapTheHelpersExit) {
  base::FakeClock clock;
  base::FakeSleeper sleeper(&clock);
  struct Case {
    std::string script;
    std::string debug;
  };
  // A stand-in for pkexec: runs `sh -c <script>` with the program and its words after it.
  for (const Case& c : std::initializer_list<Case>{{"exit 126", "Failed(1223)"}, {"exit 127", "Failed(127)"},
                                                   {"exit 0", "Exited(0)"}, {"exit 3", "Exited(3)"}}) {
    const fs::path fake = dir.path / "fake-pkexec";
    write(fake, "#!/bin/sh\n" + c.script + "\n");
    fs::permissions(fake, fs::perms::owner_all);
    auto l = pkexec_launcher(base::system_clock(), base::real_sleeper(), fake);
    EXPECT_EQ(l->run("/bin/true", {}, std::chrono::seconds(20)).debug_text(), c.debug) << c.script;
  }
  auto missing = pkexec_launcher(clock, sleeper, dir.path / "no-such-pkexec");
  EXPECT_EQ(missing->run("/bin/true", {}, std::chrono::seconds(1)).kind, ElevatedOutcome::Kind::failed);
  // The words reach the program as argv, untouched by any shell.
  const fs::path out = dir.path / "argv";
  auto direct = direct_launcher(base::system_clock(), base::real_sleeper());
  EXPECT_EQ(direct->run("/bin/sh", {"-c", "printf '%s|' \"$@\" >'" + out.string() + "'", "x", "a b", "$HOME", "\"q\""},
                        std::chrono::seconds(20))
                .debug_text(),
            "Exited(0)");
  EXPECT_EQ(read(out), "a b|$HOME|\"q\"|");
}

TEST(ManagedTelemetryText, ParameterTextQuoting) {
  EXPECT_EQ(parameter_text({"--morvenet-elevated", "apply", "--port", "4318", "--runtime", "claude-code"}),
            "\"--morvenet-elevated\" \"apply\" \"--port\" \"4318\" \"--runtime\" \"claude-code\"");
  EXPECT_EQ(parameter_text({R"(a"b)"}), R"("a\"b")");
  EXPECT_EQ(parameter_text({R"(a\"b)"}), R"("a\\\"b")");
  EXPECT_EQ(parameter_text({R"(C:\x\)"}), R"("C:\x\\")");
  EXPECT_EQ(parameter_text({R"(a\b)"}), R"("a\b")");
  EXPECT_EQ(parameter_text({""}), "\"\"");
}

}  // namespace
