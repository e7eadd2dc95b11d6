#include "cli/shims/shims.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::windows::registry;
using platform::testing::mode_of;
using platform::testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

const std::string kHeader =
    "# morvenet-shim: the placeholders `morvenet install-shims` created in this folder; `morvenet uninstall-shims` "
    "removes only these.\n";

TEST(ShimsDir, FromTheSnapshot) {
  struct Case {
    std::string name;
    launch::EnvSnapshot env;
    std::string bin;  // empty: the failure
    std::vector<std::string> forms;
  };
  auto env = [](std::optional<std::string> lad, std::optional<std::string> xdg, std::optional<std::string> home) {
    launch::EnvSnapshot e;
    e.LOCALAPPDATA = lad;
    e.XDG_DATA_HOME = xdg;
    e.HOME = home;
    return e;
  };
  const std::vector<Case> cases = {
      {"LOCALAPPDATA",
       env("/lad/", "/x", "/h"),
       "/lad/Morvenet/bin",
       {"/lad/Morvenet/bin", "%LOCALAPPDATA%\\Morvenet\\bin"}},
      {"relative LOCALAPPDATA", env("lad", "/x", "/h"), "/x/Morvenet/bin", {"/x/Morvenet/bin"}},
      {"HOME", env("", "x", "/h"), "/h/.local/share/Morvenet/bin", {"/h/.local/share/Morvenet/bin"}},
      {"nothing", env(std::nullopt, std::nullopt, "h"), "", {}},
  };
  for (const auto& c : cases) {
    auto dir = shims::shims_dir(c.env);
    if (c.bin.empty()) {
      ASSERT_FALSE(dir) << c.name;
      EXPECT_EQ(dir.error().message, "LOCALAPPDATA is not set");
      continue;
    }
    ASSERT_TRUE(dir) << c.name;
    EXPECT_EQ(dir->bin, c.bin) << c.name;
    EXPECT_EQ(*shims::dir_entry_forms(*dir), c.forms) << c.name;
  }
  EXPECT_EQ(shims::dir_text("/a/\xff").error().message, "the folder of the shims is not a UTF-8 path");
}

TEST(Marker, TextAndParsing) {
  EXPECT_EQ(shims::marker_text({"claude", "cursor-agent"}), kHeader + "claude\ncursor-agent\n");
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {kHeader + "claude\ncursor-agent\n", {"claude", "cursor-agent"}},
      {kHeader + "  CLAUDE\r\n", {"claude"}},
      {kHeader + "\t cursor-agent \ncodex\nclaude.exe\nclaude\nClaude\n", {"cursor-agent", "claude"}},
      {"claude\n# morvenet-shim:", {"claude"}},
      {kHeader + "\xff" + "claude\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shims::parse_marker(c.text), c.names) << c.text;
  EXPECT_TRUE(shims::has_shim_marker("xx# morvenet-shim:yy"));
  EXPECT_FALSE(shims::has_shim_marker("# morvenet-shim"));
}

TEST(Marker, LeftoverNames) {
  struct Case {
    std::string name;
    bool leftover;
  };
  const std::vector<Case> cases = {
      {".claude.morvenet-old-12-0", true}, {".CLAUDE.morvenet-12.tmp", true},  {".cursor-agent.morvenet-9.tmp", true},
      {".claude.morvenet-old-", false},    {".claude.morvenet-.tmp", false},   {".claude.morvenet-OLD-1-0", false},
      {".claude.morvenet-12.TMP", false},  {".codex.morvenet-old-1-0", false}, {"claude", false},
      {".morvenet-shims", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shims::is_leftover_name(c.name), c.leftover) << c.name;
}

TEST(WriteFileReplacing, MovesATargetAsideWhenTheFirstRenameFails) {
  TempDir tmp;
  const fs::path target = tmp.path() / "claude";
  write_file(target, "old");
  std::vector<std::pair<std::string, std::string>> renames;
  int refusals = 1;
  shims::RenameFn seam = [&](const fs::path& from, const fs::path& to) {
    renames.emplace_back(from.filename().string(), to.filename().string());
    if (refusals-- > 0) {
      errno = ETXTBSY;
      return -1;
    }
    return ::rename(from.c_str(), to.c_str());
  };
  ASSERT_TRUE(shims::write_file_replacing(target, "new", 0755, seam));
  const std::string pid = std::to_string(::getpid());
  const std::string temp = ".claude.morvenet-" + pid + ".tmp";
  // The first move of this process: the counter starts at 0.
  const std::string aside = ".claude.morvenet-old-" + pid + "-0";
  EXPECT_EQ(renames,
            (std::vector<std::pair<std::string, std::string>>{{temp, "claude"}, {"claude", aside}, {temp, "claude"}}));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // Every rename refused: the target stays as it was and no temporary file is left.
  refusals = 100;
  auto r = shims::write_file_replacing(target, "newer", 0755, seam);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot write " + target.string() + ": " + std::strerror(ETXTBSY) + " (os error " +
                                   std::to_string(ETXTBSY) + ") (first attempt: " + std::strerror(ETXTBSY) +
                                   " (os error " + std::to_string(ETXTBSY) + "))");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(Json, Escaping) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\b\t\n\f\r\x01\x1f", 7), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"/\x7f\xc3\xa9\xe2\x80\xa6", "\"/\x7f\xc3\xa9\xe2\x80\xa6\""},
      {"C:\\Users", "\"C:\\\\Users\""},
      {"bad \xff", "\"bad \xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(shims::json_string(c.in), c.out);
  EXPECT_EQ(shims::error_json("cannot read \"C:\\x\": é"),
            "{\"ok\":false,\"error\":\"cannot read \\\"C:\\\\x\\\": é\"}");
  EXPECT_EQ(shims::path_report_json(false, "/opt/m"), "{\"ok\":true,\"changed\":false,\"dir\":\"/opt/m\"}");
  EXPECT_EQ(shims::report_json(true, "/b", {}, {"/b/claude"}),
            "{\"ok\":true,\"changed\":true,\"dir\":\"/b\",\"agents\":[],\"files\":[\"/b/claude\"]}");
}

// The commands over a fixture home, a registry of their own and a small stand-in for the
// program's bytes.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    fs::create_directories(home_);
    reg::set_root(tmp_.path() / "registry");
    program_ = tmp_.path() / "opt" / "morvenet";
    write_file(program_, "#!/bin/sh\necho the program\n");
    ctx_.env.HOME = home_.string();
    ctx_.notify = [this] { ++broadcasts_; };
    ctx_.etc_environment = (tmp_.path() / "environment").string();
    ctx_.shells = {.zsh = false};
    bin_ = home_ / ".local/share/Morvenet/bin";
  }
  void TearDown() override { reg::set_root(std::nullopt); }

  std::string run(std::string_view command) {
    std::string answer;
    code_ = shims::run_command_with(
        command, ctx_, [this] { return base::Result<fs::path>(program_); }, answer);
    return answer;
  }
  std::optional<reg::Value> user_path() { return *reg::get_value(reg::Hive::current_user, "Environment", "Path"); }
  std::string status_prefix(bool installed) {
    return std::string("{\"installed\":") + (installed ? "true" : "false") + ",\"dir\":\"" + bin_.string() + "\"";
  }

  TempDir tmp_;
  fs::path home_, program_, bin_;
  shims::CommandContext ctx_;
  int broadcasts_ = 0;
  int code_ = -1;
};

TEST_F(Commands, InstallStatusUninstall) {
  write_file(bin_ / ".claude.morvenet-old-1-0", "left over");
  const std::string files = "\"" + (bin_ / ".morvenet-shims").string() + "\",\"" + (bin_ / "claude").string() +
                            "\",\"" + (bin_ / "cursor-agent").string() + "\",\"HKCU\\\\Environment\\\\Path\",\"" +
                            (home_ / ".profile").string() + "\",\"" + (home_ / ".bashrc").string() + "\"";
  EXPECT_EQ(run("install-shims"), "{\"ok\":true,\"changed\":true,\"dir\":\"" + bin_.string() +
                                      "\",\"agents\":[\"claude\",\"cursor-agent\"],\"files\":[" + files + "]}\n");
  EXPECT_EQ(code_, 0);
  EXPECT_EQ(read_file(bin_ / "claude"), read_file(program_));
  EXPECT_EQ(mode_of(bin_ / "claude"), 0755u);
  EXPECT_EQ(mode_of(bin_ / ".morvenet-shims"), 0644u);
  EXPECT_EQ(mode_of(bin_), 0755u);
  EXPECT_FALSE(fs::exists(bin_ / ".claude.morvenet-old-1-0"));
  EXPECT_EQ(user_path(), reg::Value::expand_sz(bin_.string()));
  EXPECT_EQ(broadcasts_, 1);

  const std::string shims_true =
      ",\"agents\":[{\"agent\":\"claude\",\"shim\":true},{\"agent\":\"cursor-agent\",\"shim\":true}]";
  const std::string rc_true = ",\"rc_files\":[{\"path\":\"HKCU\\\\Environment\\\\Path\",\"block\":true},{\"path\":\"" +
                              (home_ / ".profile").string() + "\",\"block\":true},{\"path\":\"" +
                              (home_ / ".bashrc").string() + "\",\"block\":true}]";
  EXPECT_EQ(run("shims-status"), status_prefix(true) + shims_true + rc_true + ",\"system_path_agents\":[]}\n");

  EXPECT_EQ(run("install-shims"), "{\"ok\":true,\"changed\":false,\"dir\":\"" + bin_.string() +
                                      "\",\"agents\":[\"claude\",\"cursor-agent\"],\"files\":[]}\n");
  EXPECT_EQ(broadcasts_, 1);

  // The shims entry second: block false, so not installed although both shims exist.
  ASSERT_TRUE(
      reg::set_value(reg::Hive::current_user, "Environment", "Path", reg::Value::sz("/usr/bin;" + bin_.string())));
  const std::string status = run("shims-status");
  EXPECT_TRUE(status.starts_with(status_prefix(false) + shims_true)) << status;
  EXPECT_NE(status.find("{\"path\":\"HKCU\\\\Environment\\\\Path\",\"block\":false}"), std::string::npos) << status;

  EXPECT_EQ(run("uninstall-shims"),
            "{\"ok\":true,\"changed\":true,\"dir\":\"" + bin_.string() +
                "\",\"agents\":[\"claude\",\"cursor-agent\"],\"files\":[\"HKCU\\\\Environment\\\\Path\",\"" +
                (home_ / ".profile").string() + "\",\"" + (home_ / ".bashrc").string() + "\",\"" + (bin_ / "claude").string() + "\",\"" +
                (bin_ / "cursor-agent").string() + "\",\"" + (bin_ / ".morvenet-shims").string() + "\"]}\n");
  EXPECT_EQ(user_path(), reg::Value::sz("/usr/bin"));
  EXPECT_FALSE(fs::exists(home_ / ".local/share/Morvenet"));
  EXPECT_FALSE(fs::exists(home_ / ".profile"));
  EXPECT_FALSE(fs::exists(home_ / ".bashrc"));
}

TEST_F(Commands, AnIdenticalUnlistedCopyIsAdopted) {
  write_file(bin_ / "claude", read_file(program_));
  const std::string answer = run("install-shims");
  EXPECT_EQ(code_, 0) << answer;
  EXPECT_EQ(answer.find("\"" + (bin_ / "claude").string() + "\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"" + (bin_ / ".morvenet-shims").string() + "\""), std::string::npos) << answer;
  EXPECT_EQ(read_file(bin_ / ".morvenet-shims"), kHeader + "claude\ncursor-agent\n");
}

TEST_F(Commands, ForeignFilesStopTheInstall) {
  struct Case {
    std::string name, file, content, message;
  };
  const std::vector<Case> cases = {
      {"foreign claude", "claude", "someone's claude",
       (bin_ / "claude").string() + " exists and is not a Morvenet shim; left as it is"},
      {"foreign marker", ".morvenet-shims", "claude\n",
       (bin_ / ".morvenet-shims").string() + " exists and is not a Morvenet marker file; left as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / ".local");
    write_file(bin_ / c.file, c.content);
    EXPECT_EQ(run("install-shims"), shims::error_json(c.message) + "\n");
    EXPECT_EQ(code_, 1);
    EXPECT_EQ(read_file(bin_ / c.file), c.content);
    EXPECT_EQ(std::distance(fs::directory_iterator(bin_), fs::directory_iterator()), 1);
    EXPECT_EQ(user_path(), std::nullopt);
    EXPECT_FALSE(fs::exists(home_ / ".profile"));
    EXPECT_EQ(broadcasts_, 0);
  }
  // A registry stand-in that cannot be read stops the install before anything is written.
  fs::remove_all(home_ / ".local");
  write_file(tmp_.path() / "registry" / "hkcu.json", "not json");
  const std::string answer = run("install-shims");
  EXPECT_EQ(code_, 1) << answer;
  EXPECT_FALSE(fs::exists(bin_ / "claude")) << answer;
  EXPECT_FALSE(fs::exists(bin_ / ".morvenet-shims"));
  EXPECT_FALSE(fs::exists(home_ / ".profile"));
  fs::remove(tmp_.path() / "registry" / "hkcu.json");
  write_file(bin_ / ".morvenet-shims", "claude\n");
  run("install-shims");
  // The marker without the marker text stays on uninstall, and so do the folders.
  EXPECT_EQ(code_, 1);
  run("uninstall-shims");
  EXPECT_EQ(code_, 0);
  EXPECT_TRUE(fs::exists(bin_ / ".morvenet-shims"));
}

TEST_F(Commands, AShimsFolderOthersMayWriteIsRefused) {
  fs::create_directories(bin_);
  ::chmod(bin_.c_str(), 0777);
  EXPECT_EQ(run("install-shims"),
            shims::error_json(bin_.string() + " is writable by other users; left as it is") + "\n");
  EXPECT_EQ(code_, 1);
  EXPECT_TRUE(fs::is_empty(bin_));
}

TEST_F(Commands, AShimsFolderNoPathCanHoldIsRefused) {
  struct Case {
    std::string local, message;
  };
  const std::vector<Case> cases = {
      {"a:b", "/Morvenet/bin holds a ':' and cannot be a PATH entry"},
      {"a;b", "/Morvenet/bin holds a ';' and cannot be a Path entry"},
      {"a\nb", "/Morvenet/bin holds a line feed and cannot be a PATH entry"},
  };
  for (const auto& c : cases) {
    const fs::path local = tmp_.path() / c.local;
    ctx_.env.LOCALAPPDATA = local.string();
    EXPECT_EQ(run("install-shims"), shims::error_json(local.string() + c.message) + "\n");
    EXPECT_EQ(code_, 1);
    EXPECT_FALSE(fs::exists(local));
  }
  EXPECT_EQ(user_path(), std::nullopt);
  EXPECT_FALSE(fs::exists(home_ / ".profile"));
}

TEST_F(Commands, UninstallEdges) {
  // A listed shim that is gone is not reported; an empty folder pair is removed.
  write_file(bin_ / ".morvenet-shims", kHeader + "claude\n");
  EXPECT_EQ(run("uninstall-shims"), "{\"ok\":true,\"changed\":true,\"dir\":\"" + bin_.string() +
                                        "\",\"agents\":[],\"files\":[\"" + (bin_ / ".morvenet-shims").string() +
                                        "\"]}\n");
  EXPECT_FALSE(fs::exists(home_ / ".local/share/Morvenet"));
  fs::create_directories(bin_);
  EXPECT_EQ(run("uninstall-shims"),
            "{\"ok\":true,\"changed\":true,\"dir\":\"" + bin_.string() + "\",\"agents\":[],\"files\":[]}\n");
  EXPECT_EQ(run("uninstall-shims"),
            "{\"ok\":true,\"changed\":false,\"dir\":\"" + bin_.string() + "\",\"agents\":[],\"files\":[]}\n");
  // A listed name that is a folder or a link stays.
  write_file(bin_ / ".morvenet-shims", kHeader + "claude\ncursor-agent\n");
  fs::create_directories(bin_ / "claude");
  fs::create_symlink(program_, bin_ / "cursor-agent");
  EXPECT_EQ(run("uninstall-shims"), "{\"ok\":true,\"changed\":true,\"dir\":\"" + bin_.string() +
                                        "\",\"agents\":[],\"files\":[\"" + (bin_ / ".morvenet-shims").string() +
                                        "\"]}\n");
  EXPECT_TRUE(fs::is_directory(bin_ / "claude"));
  EXPECT_TRUE(fs::is_symlink(bin_ / "cursor-agent"));
}

TEST_F(Commands, SystemPathAgents) {
  const fs::path sys = tmp_.path() / "sys";
  write_file(sys / "claude", "#!/bin/sh\n");
  ::chmod((sys / "claude").c_str(), 0755);
  write_file(sys / "cursor-agent", "not executable");
  write_file(tmp_.path() / "environment", "PATH=\"" + sys.string() + ":" + bin_.string() + "\"\n");
  const std::string status = run("shims-status");
  EXPECT_TRUE(status.ends_with(",\"system_path_agents\":[{\"agent\":\"claude\",\"path\":\"" +
                               (sys / "claude").string() + "\"}]}\n"))
      << status;
  // The HKLM value, when present, is the machine-wide Path.
  ASSERT_TRUE(reg::set_value(reg::Hive::local_machine, shims::kMachinePathKey, "Path", reg::Value::sz("/nowhere")));
  EXPECT_TRUE(run("shims-status").ends_with(",\"system_path_agents\":[]}\n"));
}

TEST_F(Commands, PathCommandsAndFailures) {
  const std::string dir = program_.parent_path().string();
  EXPECT_EQ(run("install-path"), "{\"ok\":true,\"changed\":true,\"dir\":\"" + dir + "\"}\n");
  EXPECT_EQ(code_, 0);
  EXPECT_EQ(user_path(), reg::Value::expand_sz(dir));
  EXPECT_NE(read_file(home_ / ".profile").find("# >>> morvenet path >>>\n"), std::string::npos);
  EXPECT_EQ(run("install-path"), "{\"ok\":true,\"changed\":false,\"dir\":\"" + dir + "\"}\n");
  EXPECT_EQ(code_, 0);
  EXPECT_EQ(run("uninstall-path"), "{\"ok\":true,\"changed\":true,\"dir\":\"" + dir + "\"}\n");
  EXPECT_EQ(user_path(), std::nullopt);
  EXPECT_FALSE(fs::exists(home_ / ".profile"));

  struct Case {
    std::string command;
    fs::path program;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"remove-shims", program_, "unknown command 'remove-shims'"},
      {"install-path", "morvenet", "morvenet has no folder"},
      {"install-path", "/opt/a:b/morvenet", "/opt/a:b holds a ':' and cannot be a PATH entry"},
      {"uninstall-path", "/opt/a;b/morvenet", "/opt/a;b holds a ';' and cannot be a Path entry"},
  };
  for (const auto& c : cases) {
    program_ = c.program;
    EXPECT_EQ(run(c.command), shims::error_json(c.message) + "\n");
    EXPECT_EQ(code_, 1);
  }
  ctx_.env.HOME.reset();
  EXPECT_EQ(run("shims-status"), "{\"ok\":false,\"error\":\"LOCALAPPDATA is not set\"}\n");
  std::string answer;
  EXPECT_EQ(shims::run_command_with(
                "install-shims", ctx_,
                [] { return base::Result<fs::path>(base::fail("cannot tell where morvenet is: gone")); }, answer),
            1);
  EXPECT_EQ(answer, "{\"ok\":false,\"error\":\"cannot tell where morvenet is: gone\"}\n");
}

}  // namespace
