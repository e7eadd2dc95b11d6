#include "app/integration/uninstall/cleanup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "app/integration/native_messaging/native_messaging.h"
#include "platform/login_item.h"
#include "platform/registry.h"

namespace autostart {
namespace {

namespace reg = platform::windows::registry;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cleanup-test-XXXXXX";
    root = mkdtemp(tmpl);
    reg::set_root(root / "registry");
    home = root / "home";
    install = root / "opt/Morvenet";
    env.program_path = (install / "tarvik_desktop").string();
    env.state_dir = home / ".local/share/ai.welvi.tarvik-desktop";
    env.autostart_dir = home / ".config/autostart";
    env.applications_dir = home / ".local/share/applications";
    env.mimeapps_lists = {home / ".config/mimeapps.list"};
    env.codex_config = home / ".codex/config.toml";
    env.folder_roots = {home / ".config", home, root / "sys"};
  }
  void TearDown() override {
    reg::set_root(std::nullopt);
    fs::remove_all(root);
  }
  int run(std::vector<std::string> args) { return uninstall_cleanup(args, env); }
  fs::path root, home, install;
  CleanupEnv env;
};

TEST_F(CleanupTest, RefusedArguments) {
  const std::string flag = "--morvenet-uninstall-cleanup";
  const std::vector<std::vector<std::string>> refused = {
      {flag},
      {flag, install.string(), install.string()},
      {flag, "opt/Morvenet"},
      {flag, "/home"},
      {flag, root.string()},                    // an ancestor, not the program's folder
      {flag, install.string() + "/../Morvenet"},
      {flag, "\xff"},
      {"--other", install.string()},
  };
  write(*env.state_dir / "x", "keep");
  for (const auto& a : refused) EXPECT_EQ(run(a), 64) << a.back();
  EXPECT_TRUE(fs::exists(*env.state_dir / "x"));
  EXPECT_EQ(parse_arguments(std::vector<std::string>{flag, install.string() + "//"}, env.program_path), install.string());
}

TEST_F(CleanupTest, RemovesWhatBelongsToThisInstallation) {
  namespace li = platform::windows::login_item;
  // Login item, through the login item's own writer, and another program's entry.
  ASSERT_TRUE(li::set_run_value(li::Place{*env.autostart_dir, *env.program_path}, true));
  write(*env.autostart_dir / "nextcloud.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/nextcloud\n");
  ASSERT_TRUE(reg::set_string_value(native_host::Hive::current_user, li::kRunKey, "Other", "\"/usr/bin/other\""));
  // URL handler and its mimeapps.list lines.
  write(*env.applications_dir / "morvenet-url.desktop",
        "[Desktop Entry]\nType=Application\nExec=\"" + *env.program_path + "\" %u\nMimeType=x-scheme-handler/morvenet;\n");
  write(home / ".config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/morvenet=morvenet-url.desktop\ntext/html=firefox.desktop\n"
        "[Added Associations]\nx-scheme-handler/morvenet=other.desktop;morvenet-url.desktop;\n");
  // Registration with its browser copies; a symbolic link in the state folder.
  native_messaging::Env nm;
  nm.program_path = env.program_path;
  nm.state_dir = env.state_dir;
  nm.local_app_data = home / ".local/share";
  nm.profile = home;
  nm.folder_roots = env.folder_roots;
  native_messaging::ensure_registered(nm);
  ASSERT_TRUE(fs::exists(home / ".mozilla/native-messaging-hosts/ai.morvenet.tarvik_desktop.json"));
  write(root / "precious/file", "mine");
  fs::create_directories(*env.state_dir / "sub");
  fs::create_directory_symlink(root / "precious", *env.state_dir / "sub" / "link");
  // The Codex file: the user's bytes kept aside before the agent's blocks were added.
  const std::string user_toml = "model = \"o3\"\n";
  const std::string managed = user_toml + "\n# >>> morvenet-telemetry (managed by Morvenet; do not edit)\n"
                              "[otel]\nexporter = { otlp-http = { endpoint = \"http://127.0.0.1:4318/v1/logs\", protocol = \"binary\" } }\n"
                              "# <<< morvenet-telemetry\n";
  write(home / ".codex/config.toml.morvenet-backup", user_toml);
  write(*env.codex_config, managed);

  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string() + "/"}), 0);

  EXPECT_FALSE(fs::exists(*env.autostart_dir / "ai.welvi.tarvik-desktop.desktop"));
  EXPECT_TRUE(fs::exists(*env.autostart_dir / "nextcloud.desktop"));
  auto runs = reg::list_string_values(native_host::Hive::current_user, li::kRunKey);
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(*runs, (std::vector<std::pair<std::string, std::string>>{{"Other", "\"/usr/bin/other\""}}));
  EXPECT_FALSE(fs::exists(*env.applications_dir / "morvenet-url.desktop"));
  EXPECT_EQ(read_all(home / ".config/mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\n[Added Associations]\nx-scheme-handler/morvenet=other.desktop;\n");
  for (const auto& k : native_host::current_host_entries(native_host::Hive::current_user, "/")) {
    auto v = reg::get_string_value(k.hive, k.registry_key);
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->has_value()) << k.registry_key;
  }
  EXPECT_FALSE(fs::exists(home / ".mozilla/native-messaging-hosts/ai.morvenet.tarvik_desktop.json"));
  EXPECT_FALSE(fs::exists(home / ".config/google-chrome/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json"));
  EXPECT_FALSE(fs::exists(*env.state_dir));
  EXPECT_EQ(read_all(root / "precious/file"), "mine");
  // The blocks are gone; the content is the kept bytes again, so the backup goes.
  EXPECT_EQ(read_all(*env.codex_config), user_toml);
  EXPECT_FALSE(fs::exists(home / ".codex/config.toml.morvenet-backup"));
  // A second run finds nothing left and succeeds.
  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), 0);
}

TEST_F(CleanupTest, LeftoverCopiesOfThisInstallationGo) {
  const std::string ours = native_host::manifest_text(
      native_host::manifest_for_browser(false, native_host::kCurrentHost, *env.program_path));
  const std::string theirs =
      native_host::manifest_text(native_host::manifest_for_browser(false, native_host::kCurrentHost, "/usr/lib/other/x"));
  const fs::path a = home / ".config/microsoft-edge/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json";
  const fs::path b = home / ".config/google-chrome/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json";
  write(a, ours);
  write(b, theirs);
  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
}

// morvenet's part goes through the tool itself; its CA, the master key (once nothing it
// protects is left), the registry stand-in and the folders made on the way go too, while
// a folder that holds anything of the user's stays.
TEST_F(CleanupTest, MorvenetsPartAndTheMadeFolders) {
  std::vector<std::string> ran;
  env.cli_tool = install / "cli/morvenet";
  env.tool_folders = shims::UserFolders{{"XDG_DATA_HOME", (home / ".local/share").string()}, {"HOME", home.string()}};
  env.run_tool = [&](const proc::Command& c, std::chrono::nanoseconds) -> std::optional<std::string> {
    ran.push_back(c.args.back());
    return std::string(R"({"ok":true,"changed":true,"dir":"d","agents":[],"files":[]})") + "\n";
  };
  env.cli_home = home / ".morvenet-cli";
  env.key_folder = home / ".local/share/ai.welvi.tarvik-desktop.protect";
  env.registry_folder = home / ".config/ai.welvi.tarvik-desktop/registry";
  env.made_folders = {home / ".config/google-chrome/NativeMessagingHosts", home / ".config/google-chrome",
                      home / ".config/chromium/NativeMessagingHosts", home / ".config/chromium",
                      home / ".config/ai.welvi.tarvik-desktop", home / ".morvenet-cli", home / ".config"};
  write(*env.cli_home / "ca/ca.pem", "pem");
  write(*env.key_folder / "master.key", "key");
  write(*env.registry_folder / "hkcu.json", "{}");
  fs::create_directories(home / ".config/google-chrome/NativeMessagingHosts");
  fs::create_directories(home / ".config/chromium/NativeMessagingHosts");
  write(home / ".config/chromium/Local State", "{}");  // an installed browser
  write(*env.state_dir / "session", "s");

  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"uninstall-shims", "uninstall-path"}));
  for (const fs::path& gone : {home / ".morvenet-cli", *env.key_folder, home / ".config/ai.welvi.tarvik-desktop",
                               home / ".config/google-chrome", home / ".config/chromium/NativeMessagingHosts"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_EQ(read_all(home / ".config/chromium/Local State"), "{}");

  // A refusal of the tool is a failure.
  env.run_tool = [](const proc::Command&, std::chrono::nanoseconds) -> std::optional<std::string> {
    return std::string(R"({"ok":false,"error":"no"})") + "\n";
  };
  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), 1);
  // Without the tool, shims that are left are a failure too.
  env.cli_tool.reset();
  env.shims_dir = home / ".local/share/Morvenet/bin";
  write(*env.shims_dir / ".morvenet-shims", "claude\n");
  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), 1);
}

// The folders missing at the first start are the only ones the clean-up may remove: an
// empty folder the user had before stays, whichever of the candidates it is.
TEST_F(CleanupTest, OnlyFoldersMissingAtTheFirstStartGo) {
  const std::vector<fs::path> candidates = {home / ".mozilla/native-messaging-hosts", home / ".mozilla",
                                            home / ".config/autostart", home / ".local/share/applications",
                                            home / ".local/share", home / ".local", home / ".config"};
  // The user's own, before the first start: empty folders among the candidates.
  for (const fs::path& f : {home / ".mozilla/native-messaging-hosts", home / ".config/autostart"}) fs::create_directories(f);

  ASSERT_TRUE(note_missing_folders(*env.state_dir, candidates));
  const auto record = *env.state_dir / kMissingFoldersRecord;
  EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(*env.state_dir).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::vector<fs::path> made = {home / ".local/share/applications", home / ".local/share", home / ".local"};
  EXPECT_EQ(folders_the_install_made(*env.state_dir, candidates), made);

  // A later start (the state folder is there) leaves the record as it was, even once the
  // install has made everything.
  for (const fs::path& f : candidates) fs::create_directories(f);
  ASSERT_TRUE(note_missing_folders(*env.state_dir, candidates));
  EXPECT_EQ(folders_the_install_made(*env.state_dir, candidates), made);

  // The clean-up over what the record says: the user's empty folders stay.
  env.made_folders = folders_the_install_made(*env.state_dir, candidates);
  write(*env.state_dir / "session", "s");
  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), 0);
  for (const fs::path& kept : {home / ".mozilla/native-messaging-hosts", home / ".config/autostart", home / ".config"})
    EXPECT_TRUE(fs::is_directory(kept)) << kept;
  for (const fs::path& gone : made) EXPECT_FALSE(fs::exists(gone)) << gone;
}

// A record that is missing, cut short, a link or names other folders removes nothing it
// does not name.
TEST_F(CleanupTest, AnUnreadableRecordKeepsEveryFolder) {
  const std::vector<fs::path> candidates = {home / ".config/autostart", home / ".local"};
  const auto record = *env.state_dir / kMissingFoldersRecord;
  const std::string a = (home / ".config/autostart").string(), b = (home / ".local").string();
  struct Case {
    std::string_view what;
    std::optional<std::string> text;  // none: no record
    bool link = false;
    std::vector<fs::path> made;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, false, {}},
      {"an empty record", "", false, {}},
      {"a last line cut short", a + "\n" + b, false, {home / ".config/autostart"}},
      {"another folder named", (home / "Music").string() + "\n", false, {}},
      {"a prefix of a candidate", (home / ".config").string() + "\n", false, {}},
      {"a link to a record", a + "\n" + b + "\n", true, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(*env.state_dir);
    fs::create_directories(*env.state_dir);
    if (c.text && c.link) {
      write(root / "elsewhere", *c.text);
      fs::create_symlink(root / "elsewhere", record);
    } else if (c.text) {
      write(record, *c.text);
    }
    EXPECT_EQ(folders_the_install_made(*env.state_dir, candidates), c.made) << c.what;
  }
}

TEST(DeleteFolder, NeverFollowsALink) {
  char tmpl[] = "/tmp/delete-folder-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  write(root / "target/keep", "x");
  write(root / "dir/a/b/c", "y");
  fs::create_symlink(root / "target/keep", root / "dir/a/file-link");
  fs::create_directory_symlink(root / "target", root / "dir-link");
  EXPECT_TRUE(delete_folder(root / "dir"));
  EXPECT_FALSE(fs::exists(root / "dir"));
  EXPECT_TRUE(delete_folder(root / "dir-link"));  // the link goes, its target stays
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dir-link")));
  EXPECT_EQ(read_all(root / "target/keep"), "x");
  EXPECT_TRUE(delete_folder(root / "missing"));
  fs::remove_all(root);
}

TEST(UrlHandler, EntryAndListLines) {
  EXPECT_TRUE(handles_morvenet_scheme("[Desktop Entry]\nMimeType=text/plain;x-scheme-handler/morvenet;\n"));
  EXPECT_TRUE(handles_morvenet_scheme("[Desktop Entry]\nMimeType = x-scheme-handler/morvenet\n"));
  EXPECT_FALSE(handles_morvenet_scheme("[Desktop Entry]\nMimeType=x-scheme-handler/morvenetx;\n"));
  EXPECT_FALSE(handles_morvenet_scheme("[Other]\nMimeType=x-scheme-handler/morvenet;\n"));
  EXPECT_FALSE(without_url_handler("x-scheme-handler/morvenet=other.desktop\n", "m.desktop").has_value());
  EXPECT_EQ(without_url_handler("a=b\nx-scheme-handler/morvenet=m.desktop", "m.desktop"), "a=b\n");
  // The section the registration appended, emptied, goes with the blank line before it.
  EXPECT_EQ(without_url_handler("[Added Associations]\na=b;\n\n[Default Applications]\nx-scheme-handler/morvenet=m.desktop;\n",
                                "m.desktop"),
            "[Added Associations]\na=b;\n");
  EXPECT_EQ(without_url_handler("[Default Applications]\nx-scheme-handler/morvenet=m.desktop;\n", "m.desktop"), "");
  // A section with other lines stays.
  EXPECT_EQ(without_url_handler("[Default Applications]\nx-scheme-handler/morvenet=m.desktop;\nt=v;\n", "m.desktop"),
            "[Default Applications]\nt=v;\n");
}

}  // namespace
}  // namespace autostart

namespace autostart {
namespace {

// A symbolic link in place of ~/.codex/config.toml is never written through: the clean-up
// succeeds when the file it names holds nothing of the agent's, and says so when it does.
TEST_F(CleanupTest, ALinkedCodexFileIsLeftAsItIs) {
  const fs::path target = root / "dotfiles" / "config.toml";
  fs::create_directories(env.codex_config->parent_path());
  fs::create_symlink(target, *env.codex_config);
  std::vector<std::string> said;
  env.tell = [&](std::string_view line) { said.emplace_back(line); };
  write(target, "model = \"o3\"\n");
  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), 0);
  EXPECT_TRUE(said.empty());
  const std::string agents = "model = \"o3\"\n\n" + std::string(tool_config::kTelemetryBegin) + "\n[otel]\n" +
                             std::string(tool_config::kTelemetryEnd) + "\n";
  write(target, agents);
  EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), 1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(env.codex_config->string() + " is a symbolic link"), std::string::npos) << said[0];
  EXPECT_EQ(read_all(target), agents);
  EXPECT_TRUE(fs::is_symlink(*env.codex_config));
}

// The machine-wide part: named on standard error when left, whoever runs the clean-up.
TEST_F(CleanupTest, MachineWideFilesLeftAreNamedAndFail) {
  const tool_config::MachineRoots roots{root / "opt", root / "etc", home};
  const fs::path claude = root / "etc/claude-code/managed-settings.json";
  const fs::path gemini = root / "etc/gemini-cli/settings.json";
  const fs::path hook = tool_config::hook_program_path(roots);
  const std::string agents_hook = R"({"hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "\")" +
                                  hook.string() + R"(\" --runtime claude-code", "timeout": 2}]}]}})";
  struct Case {
    const char* what;
    std::vector<std::pair<fs::path, std::string>> files;
    bool remove_job;  // as root: the remove job runs (a stand-in that removes nothing)
    int code;
    std::string line;  // empty: nothing is said
  };
  const std::vector<Case> cases = {
      {"nothing machine-wide", {}, false, 0, ""},
      {"only the user's own settings", {{gemini, R"({"ui": {"theme": "mine"}})"}}, false, 0, ""},
      {"the agent's hook entries and the hook program, without root",
       {{claude, agents_hook}, {gemini, R"({"ui": {}})"}, {hook, "hook"}},
       false,
       1,
       "uninstall clean-up: these machine-wide files are left; removing them needs root: " + claude.string() + " " +
           hook.string()},
      {"a remove job that leaves them", {{claude, agents_hook}}, true, 1,
       "uninstall clean-up: these machine-wide files could not be removed: " + claude.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "opt");
    fs::remove_all(root / "etc");
    for (const auto& [path, text] : c.files) write(path, text);
    std::vector<std::string> said;
    int runs = 0;
    env.machine_roots = roots;
    env.tell = [&](std::string_view line) { said.emplace_back(line); };
    env.remove_machine_wide = c.remove_job ? std::function<int()>([&] { return ++runs, 0; }) : nullptr;
    EXPECT_EQ(run({"--morvenet-uninstall-cleanup", install.string()}), c.code);
    EXPECT_EQ(said, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(runs, c.remove_job ? 1 : 0);
  }
}

}  // namespace
}  // namespace autostart
