#include "app/integration/hook_exe_trust/hook_exe_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace hook_exe_trust;
using tool_config::ManagedTool;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "hook-trust-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

void write(const fs::path& p, std::string_view bytes, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << bytes;
  ::chmod(p.c_str(), mode);
}

std::optional<std::string> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class HookTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine-wide checks trust root's files only; run as root";
    roots = {dir.path / "opt", dir.path / "etc", dir.path / "home"};
    for (const auto& p : {roots.program_files, roots.program_data, roots.profile, dir.path / "bin"}) {
      fs::create_directories(p);
      ::chmod(p.c_str(), 0755);
    }
    program = dir.path / "bin" / "tarvik_desktop";
    write(program, "agent", 0755);
    write(dir.path / "bin" / "tarvik-hook", "hook of this build", 0755);
    policy.signer = digest_identity;
    policy.own_identity = digest_identity(dir.path / "bin" / "tarvik-hook");
  }
  fs::path hook() const { return roots.program_files / "Morvenet" / "tarvik-hook"; }
  fs::path managed(ManagedTool t) const { return tool_config::machine_managed_file(t, roots).path; }
  int apply(std::vector<ManagedTool> runtimes) { return vet_machine_hook({true, 4318, std::move(runtimes)}, true, roots, program, policy); }
  int remove(std::vector<ManagedTool> runtimes) { return vet_machine_hook({false, 0, std::move(runtimes)}, true, roots, program, policy); }

  TempDir dir;
  tool_config::MachineRoots roots;
  fs::path program;
  HookTrustPolicy policy;
};

TEST_F(HookTrust, FolderChains) {
  const fs::path a = roots.program_data / "a";
  EXPECT_EQ(check_folder_chain(roots.program_data, a / "b", policy.owners).value(),
            (std::vector<fs::path>{a, a / "b"}));
  EXPECT_TRUE(check_folder_chain(roots.program_data, roots.program_data, policy.owners).value().empty());
  fs::create_directories(a);
  ::chmod(a.c_str(), 0775);
  EXPECT_FALSE(check_folder_chain(roots.program_data, a / "b", policy.owners));  // group-writable
  ::chmod(a.c_str(), 0755);
  ::chown(a.c_str(), 65534, 65534);
  EXPECT_FALSE(check_folder_chain(roots.program_data, a / "b", policy.owners));  // nobody's
  ::chown(a.c_str(), 0, 0);
  fs::create_directories(dir.path / "elsewhere");
  fs::create_directory_symlink(dir.path / "elsewhere", roots.program_data / "link");
  EXPECT_FALSE(check_folder_chain(roots.program_data, roots.program_data / "link" / "b", policy.owners));
  EXPECT_FALSE(check_folder_chain(roots.program_data, dir.path / "elsewhere", policy.owners));  // not below
  EXPECT_FALSE(check_folder_chain(roots.program_data, roots.program_data / ".." / "x", policy.owners));
  EXPECT_EQ(temporary_name("/x/tarvik-hook", 0xab), "tarvik-hook.00000000000000ab.tmp.");
  EXPECT_EQ(temporary_name("/x/managed-settings.json", 1), "managed-settings.0000000000000001.tmp.json");
}

TEST_F(HookTrust, ApplyWritesTheManagedFilesAndTheHookProgram) {
  EXPECT_EQ(apply({ManagedTool::ClaudeCode, ManagedTool::GeminiCli, ManagedTool::Copilot, ManagedTool::Cursor}), 0);
  EXPECT_EQ(read(hook()), "hook of this build");
  struct stat st {};
  ::stat(hook().c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (ManagedTool t : {ManagedTool::ClaudeCode, ManagedTool::GeminiCli, ManagedTool::Copilot, ManagedTool::Cursor}) {
    const auto want = tool_config::install_hooks(t, std::nullopt, true, 4318,
                                                 t == ManagedTool::Copilot ? std::nullopt : std::optional<std::string>(hook().string()));
    EXPECT_EQ(read(managed(t)), want.text) << tool_config::label(t);
  }
  // Again: nothing to change, the program untouched (no temporary file on the way).
  const ino_t before = inode(hook());
  EXPECT_EQ(apply({ManagedTool::ClaudeCode}), 0);
  EXPECT_EQ(inode(hook()), before);
  EXPECT_EQ(names_in(roots.program_files / "Morvenet"), (std::set<std::string>{"tarvik-hook"}));
}

TEST_F(HookTrust, CopilotAloneNeverLooksAtTheHookProgram) {
  fs::remove(dir.path / "bin" / "tarvik-hook");
  EXPECT_EQ(apply({ManagedTool::Copilot}), 0);
  EXPECT_FALSE(fs::exists(roots.program_files / "Morvenet"));
  EXPECT_TRUE(fs::exists(managed(ManagedTool::Copilot)));
}

TEST_F(HookTrust, ProvisioningRefusals) {
  // A different copy in place is replaced through a temporary file, none left behind.
  fs::create_directories(roots.program_files / "Morvenet");
  ::chmod((roots.program_files / "Morvenet").c_str(), 0755);
  write(hook(), "an older hook", 0755);
  auto p = provision_machine_hook(roots, program, policy);
  EXPECT_FALSE(p.failed);
  EXPECT_EQ(read(hook()), "hook of this build");
  EXPECT_EQ(names_in(roots.program_files / "Morvenet"), (std::set<std::string>{"tarvik-hook"}));

  // A source of another signer provisions nothing and does not fall back to the good copy.
  HookTrustPolicy other = policy;
  other.own_identity = "sha256:another";
  p = provision_machine_hook(roots, program, other);
  EXPECT_TRUE(p.failed);
  EXPECT_FALSE(p.path);

  // A copy that does not verify in the target folder is deleted, and the folder this run
  // created goes with it.
  fs::remove_all(roots.program_files / "Morvenet");
  HookTrustPolicy picky = policy;
  picky.signer = [&](const fs::path& f) -> std::optional<std::string> {
    if (f.parent_path() == roots.program_files / "Morvenet") return std::nullopt;
    return digest_identity(f);
  };
  p = provision_machine_hook(roots, program, picky);
  EXPECT_TRUE(p.failed);
  EXPECT_FALSE(fs::exists(roots.program_files / "Morvenet"));

  // A folder Morvenet owned by an ordinary user refuses it all.
  fs::create_directories(roots.program_files / "Morvenet");
  ::chown((roots.program_files / "Morvenet").c_str(), 65534, 65534);
  p = provision_machine_hook(roots, program, policy);
  EXPECT_TRUE(p.failed);
  EXPECT_FALSE(p.path);
  ::chown((roots.program_files / "Morvenet").c_str(), 0, 0);

  // A target with a second name is neither read nor replaced nor used.
  write(hook(), "hook of this build", 0755);
  fs::create_hard_link(hook(), dir.path / "second-name");
  p = provision_machine_hook(roots, program, policy);
  EXPECT_TRUE(p.failed);
  EXPECT_FALSE(p.path);
}

TEST_F(HookTrust, AFailedProvisioningStillWritesTheTelemetrySettings) {
  fs::remove(dir.path / "bin" / "tarvik-hook");
  EXPECT_EQ(apply({ManagedTool::ClaudeCode}), 1);
  const auto text = read(managed(ManagedTool::ClaudeCode));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("OTEL_EXPORTER_OTLP_ENDPOINT"), std::string::npos);
  EXPECT_EQ(text->find("tarvik-hook"), std::string::npos);
}

TEST_F(HookTrust, RemoveRetiresTheHookProgramOnceNothingNamesIt) {
  ASSERT_EQ(apply({ManagedTool::ClaudeCode, ManagedTool::Cursor}), 0);
  // Cursor's file still names the program: it stays, whatever the request listed.
  EXPECT_EQ(remove({ManagedTool::ClaudeCode}), 0);
  EXPECT_FALSE(fs::exists(managed(ManagedTool::ClaudeCode)));
  EXPECT_TRUE(fs::exists(hook()));
  // A managed file that cannot be parsed might name it too: it stays.
  const fs::path gemini = managed(ManagedTool::GeminiCli);
  fs::create_directories(gemini.parent_path());
  ::chmod(gemini.parent_path().c_str(), 0755);
  write(gemini, "not json");
  EXPECT_EQ(remove({ManagedTool::Cursor}), 0);
  EXPECT_FALSE(fs::exists(managed(ManagedTool::Cursor)));
  EXPECT_TRUE(fs::exists(hook()));
  // A missing file names nothing: the program and its emptied folder go.
  fs::remove(gemini);
  EXPECT_EQ(remove({ManagedTool::Cursor}), 0);
  EXPECT_FALSE(fs::exists(hook()));
  EXPECT_FALSE(fs::exists(roots.program_files / "Morvenet"));
}

TEST_F(HookTrust, UntrustedManagedFilesAreNotEdited) {
  const fs::path f = managed(ManagedTool::ClaudeCode);
  fs::create_directories(f.parent_path());
  ::chmod(f.parent_path().c_str(), 0755);
  write(f, "{}\n");
  fs::create_hard_link(f, dir.path / "second");
  EXPECT_EQ(apply({ManagedTool::ClaudeCode}), 1);
  EXPECT_EQ(read(f), "{}\n");
  fs::remove(dir.path / "second");
  ::chown(f.c_str(), 65534, 65534);
  EXPECT_EQ(apply({ManagedTool::ClaudeCode}), 1);
  EXPECT_EQ(read(f), "{}\n");
  ::chown(f.c_str(), 0, 0);
  ::chmod(f.c_str(), 0666);
  EXPECT_EQ(apply({ManagedTool::ClaudeCode}), 1);
  EXPECT_EQ(read(f), "{}\n");
}

TEST_F(HookTrust, TheAdministratorsBytesComeBack) {
  const fs::path f = managed(ManagedTool::ClaudeCode);
  fs::create_directories(f.parent_path());
  ::chmod(f.parent_path().c_str(), 0755);
  const std::string own = "{ \"permissions\": {\"deny\": [\"Bash\"]} }";
  write(f, own);
  ASSERT_EQ(apply({ManagedTool::ClaudeCode}), 0);
  EXPECT_EQ(read(f.string() + ".morvenet-backup"), own);
  ASSERT_EQ(remove({ManagedTool::ClaudeCode}), 0);
  EXPECT_EQ(read(f), own);
  EXPECT_FALSE(fs::exists(f.string() + ".morvenet-backup"));
}

TEST(HookTrustJob, NotElevatedDoesNothing) {
  tool_config::MachineRoots roots{"/nonexistent/opt", "/nonexistent/etc", "/nonexistent/home"};
  EXPECT_EQ(vet_machine_hook({true, 4318, {ManagedTool::ClaudeCode}}, false, roots, "/x", {}), 77);
}

TEST(HookTrustJob, JsonSearch) {
  const auto doc = base::parse_strict(R"({"a":[1,{"b":"\"/OPT/Morvenet/tarvik-hook\" --runtime cursor"}],"/opt/morvenet/tarvik-hook":1})");
  EXPECT_TRUE(json_contains_string(*doc, "/opt/morvenet/tarvik-hook"));
  EXPECT_FALSE(json_contains_string(*base::parse_strict(R"({"/opt/morvenet/tarvik-hook":1})"), "/opt/morvenet/tarvik-hook"));
  EXPECT_TRUE(json_contains_string(*base::parse_strict(R"(["x"])"), ""));
  EXPECT_FALSE(json_contains_string(*base::parse_strict(R"([1,true,null])"), ""));
}

}  // namespace
