// The updater as the program runs it: its settings, and the commands through the real
// development harness against a feed served on loopback.
#include "app/agent/update_wiring/update_wiring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/agent/recorders/services_testing.h"
#include "app/agent/state/app.h"
#include "app/agent/testing/gated_sleeper.h"
#include "app/ui/context/context.h"
#include "core/logging/logging.h"
#include "core/update/update_testing.h"

extern char** environ;

namespace update_wiring {
namespace {

namespace fs = std::filesystem;
using namespace update::testing;

TEST(UpdateCheckWiring, DevelopmentVariablesOnlyWithTheSwitch) {
  const std::map<std::string, std::string> env = {{"TARVIK_UPDATE_FEED_URL", "http://127.0.0.1:9/latest.json"},
                                                  {"TARVIK_UPDATE_PUBKEY", "a2V5"}};
  const Getenv getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  auto release = settings_for(nullptr, false, getenv);
  EXPECT_TRUE(release.endpoints.empty());
  EXPECT_FALSE(release.allow_loopback_http);
  EXPECT_EQ(release.running_version, "0.1.129");
  auto dev = settings_for(nullptr, true, getenv);
  EXPECT_EQ(dev.endpoints, std::vector<std::string>{"http://127.0.0.1:9/latest.json"});
  EXPECT_EQ(dev.pubkey, "a2V5");
  EXPECT_TRUE(dev.allow_loopback_http);
  // The installation folder is the running program's; a package holds the program and
  // the windowed shell's module.
  EXPECT_EQ(release.install_dir, fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(release.required_programs, std::vector<std::string>{fs::read_symlink("/proc/self/exe").filename().string()});
  EXPECT_EQ(release.required_files, std::vector<std::string>{"tarvik_windowed.so"});
}

TEST(UpdateCheckWiring, ConfiguredFeedAndKeyFromTheContext) {
  auto ctx = lib::generated_context(assets::embedded_table());
  ASSERT_TRUE(ctx);
  auto s = settings_for(&*ctx, false, [](const char*) { return std::optional<std::string>(); });
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_TRUE(s.endpoints[0].starts_with("https://"));
  EXPECT_EQ(s.pubkey.size(), 152u);
}

TEST(UpdateCheckWiring, TrayRowAndTrayItems) {
  auto sink = std::make_shared<logging::CapturingSink>();
  logging::install(sink);
  base::FakeClock clock;
  testing_support::GatedSleeper sleeper(&clock);
  services::StandIns si = services::make_stand_ins();
  platform::shell::HeadlessShell shell;
  lib::AppEnv env;
  env.clock = &clock;
  env.sleeper = &sleeper;
  auto app = std::make_unique<lib::App>(shell, si.services, env);
  platform::shell::TrayIconSpec tray;
  tray.id = "main";
  tray.width = tray.height = 1;
  tray.rgba = {0, 0, 0, 255};
  tray.menu = {platform::shell::MenuEntry::item("update", "x", false)};
  auto created = shell.create_tray(std::move(tray));
  ASSERT_TRUE(created) << created.error().message;
  app->menu_state().update_item = platform::shell::MenuItemRef{"main", "update"};
  ASSERT_TRUE(app->tray_rows().set({{"main", "status"}, {"main", "update"}}));
  auto row = [&] { return shell.tray("main")->menu[0].text; };
  auto enabled = [&] { return shell.tray("main")->menu[0].enabled; };

  auto ui = with_updater(si.services.ui);
  EXPECT_EQ(ui->update_row_text(), "Morvenet 0.1.129 \u00b7 up to date \u00b7 aktuell");
  update::UpdateRecord r;
  r.version = "0.1.130";
  app->update_state().set_pending_update(r);
  struct Row {
    update::InstallScope scope;
    bool installed;
    std::string text;
    bool enabled;
  };
  const Row rows[] = {
      {update::InstallScope::PerUser, false,
       "Update available \u2013 restart now \u00b7 Update verf\u00fcgbar \u2013 jetzt neu starten (0.1.130)", true},
      {update::InstallScope::PerMachine, false,
       "Update to 0.1.130 available. Your IT team deploys it. \u00b7 Update auf 0.1.130 verf\u00fcgbar. Ihre IT "
       "verteilt es.", false},
      {update::InstallScope::PerUser, true,
       "Update installed \u2013 relaunch now \u00b7 Update installiert \u2013 jetzt neu starten (0.1.130)", true},
  };
  for (const auto& rw : rows) {
    if (rw.installed) app->update_state().set_installed_version("0.1.130");
    refresh_update_row(*app, rw.scope, "0.1.129");
    EXPECT_EQ(row(), rw.text);
    EXPECT_EQ(enabled(), rw.enabled);
  }

  // The tray's update item with nothing to install logs the failure.
  app->update_state().set_pending_update(std::nullopt);
  auto app2 = std::make_unique<lib::App>(shell, si.services, env);
  ui->on_tray_menu_event(*app2, "update");
  bool logged = false;
  for (int i = 0; i < 1000 && !logged; ++i) {
    logged = sink->contains("[tarvik_desktop_lib][WARN] update install failed: no update pending");
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(logged);
  ui.reset();
  app2.reset();
  app.reset();
  logging::uninstall();
}

// The harness with a fixture HOME; lines in, answers out.
class Harness {
 public:
  Harness(const fs::path& root, const std::vector<std::string>& extra_env,
          fs::path program = fs::path(TARVIK_TEST_BINARY_DIR) / "tools" / "dev-harness" / "tarvik-dev-harness") {
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("DISPLAY=") || v.starts_with("TARVIK_"))
        continue;
      env.push_back(v);
    }
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe = program.string();
    char* argv[] = {exe.data(), nullptr};
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp.data()) != 0) {
      ADD_FAILURE() << "the harness did not start: " << exe;
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Harness() {
    ::close(in_);
    if (pid_ > 0) {  // never kill(-1): that would signal every process
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
  }
  // The next line of output, within a generous deadline.
  std::optional<std::string> line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      if (auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string l = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char b[4096];
      const ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  int in() const { return in_; }
  std::optional<std::string> call(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
    return line();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

TEST(UpdateCheckWiring, HarnessChecksALoopbackFeed) {
  TempDir dir;
  httplib::Server server;
  std::mutex mu;
  std::string feed;
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.set_content(feed, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const Keys keys = make_keys(dir.path());

  struct Row {
    std::string version;
    std::string want;
  };
  const Row rows[] = {
      {"0.1.130", R"(get_update_info ok {"available":true,"version":"0.1.130","installed":null,"notifyOnly":false})"},
      {"0.1.128", R"(get_update_info ok {"available":false,"version":null,"installed":null,"notifyOnly":false})"},
  };
  for (const auto& row : rows) {
    {
      std::lock_guard lock(mu);
      // The package address answers 404, so the automatic installation installs nothing.
      feed = R"({"version":")" + row.version + R"(","url":")" + base + R"(/missing","signature":"c2ln"})";
    }
    Harness h(dir.path() / row.version, {"TARVIK_DEVELOPMENT=1", "TARVIK_UPDATE_FEED_URL=" + base + "/latest.json",
                                         "TARVIK_UPDATE_PUBKEY=" + keys.public_b64});
    ASSERT_EQ(h.line(), "ready");
    EXPECT_EQ(h.call("check_updates_now {}"), "check_updates_now ok null");
    std::optional<std::string> answer;
    // The check runs as a task; the information changes once its outcome is applied.
    // The harness prints the shell's JSON value, whose members come in key order; the
    // updater's own text order is checked by the updater's tests.
    const std::string prefix = "get_update_info ok ";
    const base::Json want = base::Json::parse(row.want.substr(prefix.size()));
    base::Json got;
    for (int i = 0; i < 600; ++i) {
      answer = h.call("get_update_info {}");
      ASSERT_TRUE(answer && answer->starts_with(prefix)) << answer.value_or("no answer");
      got = base::Json::parse(answer->substr(prefix.size()));
      if (got == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(got, want) << row.version;
  }
  server.stop();
  t.join();
}

// Without the development switch the commands check the configured feed (the command
// handler exists before the application context, so its updater is made at first use).
TEST(UpdateCheckWiring, HarnessChecksTheConfiguredFeed) {
  TempDir dir;
  const fs::path log = dir.path() / "p" / "home" / ".local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log";
  Harness h(dir.path() / "p", {"TARVIK_UPDATE_FEED_URL=http://127.0.0.1:9/ignored.json"});
  ASSERT_EQ(h.line(), "ready");
  EXPECT_EQ(h.call("check_updates_now {}"), "check_updates_now ok null");
  std::string text;
  for (int i = 0; i < 1800; ++i) {
    text = fs::exists(log) ? read_all(log) : "";
    if (text.find("update check failed: ") != std::string::npos || text.find("updater unavailable: ") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(text.find("[tarvik_desktop_lib::update][WARN] update check failed: "), std::string::npos) << text;
  EXPECT_EQ(text.find("updater unavailable"), std::string::npos);
  EXPECT_EQ(text.find("127.0.0.1:9"), std::string::npos);  // the variable needs the switch
}

// A per-user copy of the program installs a signed update of itself and restarts into
// the new version's program, from the install folder (not the old files' new place).
TEST(UpdateInstallWiring, CopyInstallsItsUpdateAndRestartsIntoIt) {
  TempDir dir;
  const fs::path install = dir.path() / "apps" / "morvenet";
  fs::create_directories(install);
  const fs::path program = install / "tarvik-dev-harness";
  fs::copy_file(fs::path(TARVIK_TEST_BINARY_DIR) / "tools" / "dev-harness" / "tarvik-dev-harness", program);
  const std::string old_program = read_all(program);

  // Version 0.1.130: a program that says where it was started from and with what.
  const fs::path tree = dir.path() / "tree";
  write_all(tree / "manifest.json", R"({"name":"tarvik-desktop","version":"0.1.130"})");
  write_all(tree / "tarvik-dev-harness", "#!/bin/sh\necho \"$0 $*\" > \"$UPDATE_MARKER\"\n");
  fs::permissions(tree / "tarvik-dev-harness", fs::perms::owner_all);
  write_all(tree / "tarvik_windowed.so", "the windowed shell of 0.1.130\n");
  const fs::path pkg = dir.path() / "package.tar.gz";
  ASSERT_TRUE(sh("tar -C " + quote(tree.string()) + " -czf " + quote(pkg.string()) + " ."));
  const Keys keys = make_keys(dir.path());
  const std::string sig = sign(keys, pkg);

  httplib::Server server;
  const std::string pkg_bytes = read_all(pkg);
  std::string feed;
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) { res.set_content(feed, "application/json"); });
  server.Get("/package", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(pkg_bytes, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  feed = R"({"version":"0.1.130","url":")" + base + R"(/package","signature":")" + sig + R"("})";
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const fs::path marker = dir.path() / "started";
  {
    Harness h(dir.path() / "profile",
              {"TARVIK_DEVELOPMENT=1", "TARVIK_UPDATE_FEED_URL=" + base + "/latest.json",
               "TARVIK_UPDATE_PUBKEY=" + keys.public_b64, "UPDATE_MARKER=" + marker.string()},
              program);
    ASSERT_EQ(h.line(), "ready");
    EXPECT_EQ(h.call("check_updates_now {}"), "check_updates_now ok null");
    // The automatic installation puts the update in place and waits for the relaunch.
    const base::Json installed = base::Json::parse(R"({"available":true,"version":"0.1.130","installed":"0.1.130","notifyOnly":false})");
    base::Json got;
    for (int i = 0; i < 600 && got != installed; ++i) {
      auto answer = h.call("get_update_info {}");
      ASSERT_TRUE(answer && answer->starts_with("get_update_info ok ")) << answer.value_or("no answer");
      got = base::Json::parse(answer->substr(19));
      if (got != installed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(got, installed);
    EXPECT_EQ(read_all(install / "manifest.json"), R"({"name":"tarvik-desktop","version":"0.1.130"})");
    EXPECT_EQ(read_all(install.string() + ".previous/tarvik-dev-harness"), old_program);
    // install_update restarts at once into the installed version.
    const std::string line = "install_update {}\n";
    ASSERT_EQ(::write(h.in(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (int i = 0; i < 1200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(marker));
  for (int i = 0; i < 100 && read_all(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_all(marker), program.string() + " \n");
  server.stop();
  t.join();
}

}  // namespace
}  // namespace update_wiring
