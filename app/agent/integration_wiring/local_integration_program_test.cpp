// The program of this build tree as a browser's native-messaging host, as an agent that
// registers itself at start, and in its clean-up mode; each run under a fixture HOME.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/browsers/browsers.h"
#include "core/native_host/native_host.h"
#include "platform/login_item.h"
#include "platform/registry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::windows::registry;

fs::path program() { return fs::path(TARVIK_TEST_BINARY_DIR) / "app" / "tarvik_desktop"; }

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string frame(std::string_view body) {
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + std::string(body);
}

class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/local-integration-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(home());
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Fixture() {
    reg::set_root(std::nullopt);
    fs::remove_all(root);
  }
  fs::path home() const { return root / "home"; }
  fs::path state() const { return home() / ".local/share/ai.welvi.tarvik-desktop"; }
  // The registry stand-in of the fixture user, read in this process.
  void use_registry() const { reg::set_root(home() / ".config/ai.welvi.tarvik-desktop/registry"); }

  // Starts the program with `input` on stdin; stdout goes to a file.
  pid_t start(std::vector<std::string> args, const std::string& input = {}) {
    write(root / "in", input);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (!v.starts_with("HOME=") && !v.starts_with("XDG_") && !v.starts_with("TARVIK_")) env.push_back(v);
    }
    env.push_back("HOME=" + home().string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    env.push_back("TARVIK_HEADLESS=1");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), program().string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, (root / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (root / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (root / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  static int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int run(std::vector<std::string> args, const std::string& input = {}) { return wait_exit(start(std::move(args), input)); }
  std::string out() const { return read_all(root / "out"); }

  fs::path root;
};

const std::string kOrigin = "chrome-extension://" + browsers::companion_extension_ids()[0] + "/";

TEST(HostProgram, Frames) {
  struct Case {
    std::string name;
    std::string origin;
    std::string input;
    std::string output;
  };
  const std::string largest = "\"" + std::string(native_host::kMaxFrameBytes - 2, 'a') + "\"";
  const Case cases[] = {
      {"ping", kOrigin, frame(R"({"type":"ping"})"), std::string("\x0f\0\0\0", 4) + R"({"type":"pong"})"},
      {"length 0", kOrigin, std::string(4, '\0'), ""},
      {"length 1,048,577", kOrigin, frame(std::string(native_host::kMaxFrameBytes + 1, ' ')), ""},
      {"length 1,048,576", kOrigin, frame(largest), frame(R"({"error":"unknown message type","type":"error"})")},
      {"hand-off, not enrolled", kOrigin, frame(R"({"type":"handoff"})"),
       frame(R"({"error":"device not enrolled","ok":false,"type":"handoff-result"})")},
      {"hand-off, another extension", "chrome-extension://" + std::string(32, 'a') + "/", frame(R"({"type":"handoff"})"),
       frame(R"({"error":"the caller is not the companion extension","ok":false,"type":"handoff-result"})")},
      {"Firefox", std::string(native_host::firefox_extension_id()), frame(R"({"type":"ping"})"), frame(R"({"type":"pong"})")},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.run({c.origin}, c.input), 0) << c.name;
    EXPECT_EQ(f.out(), c.output) << c.name;
    EXPECT_TRUE(fs::is_empty(f.home())) << c.name;  // a host launch starts nothing of the agent
  }
}

TEST(AgentProgram, StartRegistersTheHost) {
  Fixture f;
  const pid_t pid = f.start({});
  const fs::path firefox_copy = f.home() / ".mozilla/native-messaging-hosts/ai.morvenet.tarvik_desktop.json";
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; ++i) {
    seen = fs::exists(firefox_copy);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Fixture::wait_exit(pid), 0);
  ASSERT_TRUE(seen);
  const std::string exe = fs::canonical(program()).string();
  const std::string chromium = native_host::manifest_text(native_host::manifest_for_browser(false, native_host::kCurrentHost, exe));
  const std::string firefox = native_host::manifest_text(native_host::manifest_for_browser(true, native_host::kCurrentHost, exe));
  const fs::path manifests = f.state() / "NativeMessagingHosts";
  EXPECT_EQ(read_all(manifests / "chromium/ai.morvenet.tarvik_desktop.json"), chromium);
  EXPECT_EQ(read_all(manifests / "firefox/ai.morvenet.tarvik_desktop.json"), firefox);
  EXPECT_NE(chromium.back(), '\n');
  EXPECT_EQ(read_all(f.home() / ".config/google-chrome/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json"), chromium);
  EXPECT_EQ(read_all(f.home() / ".config/chromium/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json"), chromium);
  EXPECT_EQ(read_all(f.home() / ".config/microsoft-edge/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json"), chromium);
  EXPECT_EQ(read_all(firefox_copy), firefox);
  f.use_registry();
  for (const auto& e : native_host::current_host_entries(native_host::Hive::current_user, manifests)) {
    auto v = reg::get_string_value(e.hive, e.registry_key);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, e.manifest_file.string()) << e.registry_key;
  }
}

TEST(CleanupProgram, OperandsAndRemoval) {
  Fixture f;
  const std::string folder = fs::canonical(program()).parent_path().string();
  const std::string flag = "--morvenet-uninstall-cleanup";
  const std::vector<std::vector<std::string>> refused = {{flag}, {flag, folder, folder}, {flag, "app"}, {flag, "/home"}};
  for (const auto& a : refused) EXPECT_EQ(f.run(a), 64) << a.back();

  namespace li = platform::windows::login_item;
  f.use_registry();
  const std::string exe = fs::canonical(program()).string();
  ASSERT_TRUE(li::set_run_value(li::Place{f.home() / ".config/autostart", exe}, true));
  write(f.home() / ".config/autostart/other.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n");
  write(f.home() / ".local/share/applications/morvenet-handler.desktop",
        "[Desktop Entry]\nType=Application\nExec=" + exe + " %u\nMimeType=x-scheme-handler/morvenet;\n");
  write(f.home() / ".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/morvenet=morvenet-handler.desktop\n");
  write(f.state() / "logs/tarvik_desktop.log", "x");
  fs::create_directories(f.root / "target");
  write(f.root / "target/keep", "kept");
  fs::create_directory_symlink(f.root / "target", f.state() / "link");

  EXPECT_EQ(f.run({flag, folder + "/"}), 0);
  EXPECT_EQ(f.out(), "");
  EXPECT_FALSE(fs::exists(f.home() / ".config/autostart/ai.welvi.tarvik-desktop.desktop"));
  EXPECT_TRUE(fs::exists(f.home() / ".config/autostart/other.desktop"));
  EXPECT_FALSE(fs::exists(f.home() / ".local/share/applications/morvenet-handler.desktop"));
  // The section held only the handler's line: the registration made it, and it goes.
  EXPECT_FALSE(fs::exists(f.home() / ".config/mimeapps.list"));
  EXPECT_FALSE(fs::exists(f.state()));
  EXPECT_EQ(read_all(f.root / "target/keep"), "kept");
  auto runs = reg::list_string_values(native_host::Hive::current_user, li::kRunKey);
  ASSERT_TRUE(runs.has_value());
  EXPECT_TRUE(runs->empty());
}

}  // namespace
