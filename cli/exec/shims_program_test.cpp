// The shim commands of the built morvenet in a fresh HOME, and a login shell that finds
// the shims through the start-up files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "cli/exec/exec_testing.h"

namespace {

namespace fs = std::filesystem;
using exec_testing::Ran;
using exec_testing::read_text;
using exec_testing::RunOptions;
using exec_testing::TempDir;

const std::string kHeader =
    "# morvenet-shim: the placeholders `morvenet install-shims` created in this folder; `morvenet uninstall-shims` "
    "removes only these.\n";

class ShimsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = tmp_.sub("T");
    bin_ = t_ / ".local/share/Morvenet/bin";
  }

  std::vector<std::string> env() { return {"HOME=" + t_.string(), "PATH=/usr/bin:/bin", "TARVIK_CLI_NO_RDL=1"}; }

  Ran morvenet(const std::string& command) {
    return exec_testing::run_program(exec_testing::morvenet_program(), {command}, RunOptions{env(), false, {}});
  }
  Ran login_shell(const std::string& script) {
    return exec_testing::run_program("/bin/sh", {"-lc", script}, RunOptions{env(), false, {}});
  }

  // Modification time (ns) of every file below the home.
  std::map<std::string, long long> mtimes() {
    std::map<std::string, long long> out;
    for (const auto& e : fs::recursive_directory_iterator(t_)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        out[e.path().string()] = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    }
    return out;
  }

  TempDir tmp_;
  fs::path t_, bin_;
};

TEST_F(ShimsProgram, InstallFindUninstall) {
  const std::string fresh_status = "{\"installed\":false,\"dir\":\"" + bin_.string() +
                                   "\",\"agents\":[{\"agent\":\"claude\",\"shim\":false},{\"agent\":\"cursor-agent\","
                                   "\"shim\":false}],\"rc_files\":[{\"path\":\"HKCU\\\\Environment\\\\Path\",\"block\":"
                                   "false}],\"system_path_agents\":[]}\n";
  Ran status = morvenet("shims-status");
  EXPECT_EQ(status.out, fresh_status);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.exit_code(), 0);

  // The user's own start-up files, one without a final line feed.
  const std::string profile = "# my profile\nexport EDITOR=vi\n";
  const std::string bashrc = "alias ll='ls -l'";
  std::ofstream(t_ / ".profile") << profile;
  std::ofstream(t_ / ".bashrc") << bashrc;

  Ran install = morvenet("install-shims");
  EXPECT_EQ(install.exit_code(), 0) << install.out;
  EXPECT_EQ(install.err, "");
  EXPECT_TRUE(install.out.starts_with("{\"ok\":true,\"changed\":true,")) << install.out;
  EXPECT_EQ(std::count(install.out.begin(), install.out.end(), '\n'), 1);
  const std::string program = read_text(exec_testing::morvenet_program());
  for (const char* name : {"claude", "cursor-agent"}) {
    // The program is hundreds of megabytes: a difference is told by its sizes, not printed.
    const std::string shim = read_text(bin_ / name);
    EXPECT_TRUE(shim == program) << name << " is not a copy of the program: " << shim.size() << " bytes against "
                                 << program.size();
    struct stat st {};
    ASSERT_EQ(::stat((bin_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  EXPECT_EQ(read_text(bin_ / ".morvenet-shims"), kHeader + "claude\ncursor-agent\n");

  Ran found = login_shell("command -v claude");
  EXPECT_EQ(found.out, (bin_ / "claude").string() + "\n") << found.err;

  Ran installed = morvenet("shims-status");
  EXPECT_TRUE(installed.out.starts_with("{\"installed\":true,")) << installed.out;

  // The shim runs the agent found behind its own folder.
  const fs::path agents = tmp_.sub("agents");
  exec_testing::write_script(agents / "claude", "printf '%s\\n' \"$@\" > \"$0.args\"\nexit 3\n");
  // (The system's /etc/profile sets PATH afresh, so the agents' folder is added after it.)
  Ran shim = login_shell("PATH=\"$PATH:" + agents.string() + "\"; claude -p 'two words'");
  EXPECT_EQ(shim.exit_code(), 3) << shim.err;
  EXPECT_EQ(read_text(agents / "claude.args"), "-p\ntwo words\n");

  const auto before = mtimes();
  Ran again = morvenet("install-shims");
  EXPECT_EQ(again.out, "{\"ok\":true,\"changed\":false,\"dir\":\"" + bin_.string() +
                           "\",\"agents\":[\"claude\",\"cursor-agent\"],\"files\":[]}\n");
  EXPECT_EQ(mtimes(), before);

  Ran uninstall = morvenet("uninstall-shims");
  EXPECT_EQ(uninstall.exit_code(), 0) << uninstall.out;
  EXPECT_TRUE(uninstall.out.starts_with("{\"ok\":true,\"changed\":true,")) << uninstall.out;
  EXPECT_EQ(read_text(t_ / ".profile"), profile);
  EXPECT_EQ(read_text(t_ / ".bashrc"), bashrc);
  EXPECT_FALSE(fs::exists(t_ / ".local/share/Morvenet"));
  EXPECT_EQ(read_text(t_ / ".config/ai.welvi.tarvik-desktop/registry/hkcu.json").find("Path"), std::string::npos);
  Ran after = morvenet("shims-status");
  EXPECT_TRUE(after.out.starts_with("{\"installed\":false,")) << after.out;
  EXPECT_NE(after.out.find("{\"path\":\"" + (t_ / ".bashrc").string() + "\",\"block\":false}"), std::string::npos)
      << after.out;
}

TEST_F(ShimsProgram, AForeignAgentFileIsLeftAlone) {
  fs::create_directories(bin_);
  std::ofstream(bin_ / "claude") << "#!/bin/sh\necho mine\n";
  Ran r = morvenet("install-shims");
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"" + (bin_ / "claude").string() +
                       " exists and is not a Morvenet shim; left as it is\"}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(read_text(bin_ / "claude"), "#!/bin/sh\necho mine\n");
  EXPECT_FALSE(fs::exists(bin_ / ".morvenet-shims"));
  EXPECT_FALSE(fs::exists(bin_ / "cursor-agent"));
  EXPECT_FALSE(fs::exists(t_ / ".profile"));
  EXPECT_FALSE(fs::exists(t_ / ".config"));
}

}  // namespace
