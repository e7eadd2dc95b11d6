#include "core/native_host/native_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace native_host {
namespace {

TEST(NativeHostEntries, KeysAndManifestFiles) {
  const auto current = current_host_entries(Hive::current_user, "/s/NativeMessagingHosts");
  ASSERT_EQ(current.size(), 3u);
  EXPECT_EQ(current[0].registry_key, "Software\\Google\\Chrome\\NativeMessagingHosts\\ai.morvenet.tarvik_desktop");
  EXPECT_EQ(current[1].registry_key, "Software\\Microsoft\\Edge\\NativeMessagingHosts\\ai.morvenet.tarvik_desktop");
  EXPECT_EQ(current[2].registry_key, "Software\\Mozilla\\NativeMessagingHosts\\ai.morvenet.tarvik_desktop");
  EXPECT_EQ(current[0].manifest_file, "/s/NativeMessagingHosts/chromium/ai.morvenet.tarvik_desktop.json");
  EXPECT_EQ(current[1].manifest_file, current[0].manifest_file);
  EXPECT_EQ(current[2].manifest_file, "/s/NativeMessagingHosts/firefox/ai.morvenet.tarvik_desktop.json");
  EXPECT_TRUE(current[2].firefox);
  EXPECT_FALSE(current[1].firefox);
  const auto legacy = legacy_host_entries(Hive::local_machine, "/opt/m/NativeMessagingHosts");
  EXPECT_EQ(legacy[2].registry_key, "Software\\Mozilla\\NativeMessagingHosts\\ai.welvi.tarvik_desktop");
  EXPECT_EQ(legacy[0].hive, Hive::local_machine);
  EXPECT_EQ(registry_key_for_browser("edge", kCurrentHost), current[1].registry_key);
  EXPECT_FALSE(registry_key_for_browser("brave", kCurrentHost).has_value());
}

TEST(NativeHostManifest, GoldenText) {
  const std::string ids[2] = {chromium_extension_ids()[0], chromium_extension_ids()[1]};
  EXPECT_EQ(manifest_text(manifest_for_browser(false, kCurrentHost, "/opt/Morvenet/tarvik_desktop")),
            "{\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://" + ids[0] + "/\",\n"
            "    \"chrome-extension://" + ids[1] + "/\"\n"
            "  ],\n"
            "  \"description\": \"Morvenet Tarvik Desktop native-messaging host\",\n"
            "  \"name\": \"ai.morvenet.tarvik_desktop\",\n"
            "  \"path\": \"/opt/Morvenet/tarvik_desktop\",\n"
            "  \"type\": \"stdio\"\n"
            "}");
  EXPECT_EQ(manifest_text(manifest_for_browser(true, kCurrentHost, "C:\\a\xff")),
            "{\n"
            "  \"allowed_extensions\": [\n"
            "    \"" + std::string(firefox_extension_id()) + "\"\n"
            "  ],\n"
            "  \"description\": \"Morvenet Tarvik Desktop native-messaging host\",\n"
            "  \"name\": \"ai.morvenet.tarvik_desktop\",\n"
            "  \"path\": \"C:\\\\a\xef\xbf\xbd\",\n"
            "  \"type\": \"stdio\"\n"
            "}");
  EXPECT_EQ(firefox_extension_id().size(), 19u);
}

TEST(NativeHostFolders, PerUserAndMachineWide) {
  const FolderRoots r{"/h/.config", "/h", "/"};
  using V = std::vector<fs::path>;
  EXPECT_EQ(browser_folders("chrome", Hive::current_user, r),
            (V{"/h/.config/google-chrome/NativeMessagingHosts", "/h/.config/chromium/NativeMessagingHosts"}));
  EXPECT_EQ(browser_folders("edge", Hive::current_user, r), (V{"/h/.config/microsoft-edge/NativeMessagingHosts"}));
  EXPECT_EQ(browser_folders("firefox", Hive::current_user, r), (V{"/h/.mozilla/native-messaging-hosts"}));
  EXPECT_EQ(browser_folders("chrome", Hive::local_machine, r),
            (V{"/etc/opt/chrome/native-messaging-hosts", "/etc/chromium/native-messaging-hosts"}));
  EXPECT_EQ(browser_folders("edge", Hive::local_machine, r), (V{"/etc/opt/edge/native-messaging-hosts"}));
  EXPECT_EQ(browser_folders("firefox", Hive::local_machine, r), (V{"/usr/lib/mozilla/native-messaging-hosts"}));
}

TEST(NativeHostLaunch, LaunchAndCaller) {
  const std::string ours = "chrome-extension://" + chromium_extension_ids()[1] + "/";
  const std::string fx(firefox_extension_id());
  struct Case {
    std::vector<std::string> argv;
    bool launch;
    bool companion;      // release configuration
    bool companion_dev;  // development configuration
  };
  const Case cases[] = {
      {{"/p"}, false, false, false},
      {{"/p", "--native-messaging-host"}, true, false, true},
      {{"/p", ours}, true, true, true},
      {{"/p", "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, true, false, false},  // any id launches
      {{"/p", ours + "x"}, true, false, false},
      {{"/p", "moz-extension://abc"}, true, false, false},
      {{"/p", "/home/u/.mozilla/native-messaging-hosts/x.json", fx}, true, true, true},
      {{"/p", "CHROME-EXTENSION://" + chromium_extension_ids()[0] + "/"}, false, false, false},
      {{"/p", "\xff\xfe"}, false, false, false},
      {{ours}, false, false, false},  // the program path itself is not looked at
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_host_launch(c.argv), c.launch) << c.argv.back();
    EXPECT_EQ(caller_is_companion(c.argv, false), c.companion) << c.argv.back();
    EXPECT_EQ(caller_is_companion(c.argv, true), c.companion_dev) << c.argv.back();
  }
}

std::string frame(std::string_view body) {
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + std::string(body);
}

// Serves `input` and answers everything written.
std::string run(const std::string& input, bool companion, const Handoff& handoff = {}) {
  std::size_t pos = 0;
  std::string out;
  serve(
      [&](char* buf, std::size_t n) {
        if (input.size() - pos < n) return false;
        std::memcpy(buf, input.data() + pos, n);
        pos += n;
        return true;
      },
      [&](std::string_view b) {
        out += b;
        return true;
      },
      companion, handoff);
  return out;
}

TEST(NativeHostLoop, Frames) {
  const std::string big = "\"" + std::string(kMaxFrameBytes - 2, 'a') + "\"";  // 1,048,576 bytes of JSON
  const std::string unknown = frame(R"({"error":"unknown message type","type":"error"})");
  const std::string pong = frame(R"({"type":"pong"})");
  struct Case {
    std::string name;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"ping", frame(R"({"type":"ping"})"), pong},
      {"two messages", frame(R"({"type":"ping"})") + frame(R"({"type":"nope"})"), pong + unknown},
      {"length 0", std::string(4, '\0') + frame(R"({"type":"ping"})"), ""},
      {"length over the limit", frame(std::string(kMaxFrameBytes + 1, ' ')), ""},
      {"largest frame", frame(big), unknown},
      {"cut short", frame(R"({"type":"ping"})").substr(0, 10), ""},
      {"cut in the length", std::string(2, '\x05'), ""},
      {"action before type", frame(R"({"action":"ping","type":"handoff"})"), pong},
      {"unknown action is not replaced", frame(R"({"action":"hello","type":"ping"})"), unknown},
      {"action not a string", frame(R"({"action":7,"type":"ping"})"), pong},
      {"array", frame(R"([1,2])"), unknown},
      {"string", frame(R"("ping")"), unknown},
      {"malformed ends the loop", frame(R"({"type":)") + frame(R"({"type":"ping"})"), ""},
      {"not UTF-8", frame("\"\xff\""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.input, true), c.output) << c.name;
  EXPECT_EQ(std::string_view(pong).substr(0, 4), std::string_view("\x0f\0\0\0", 4));
}

TEST(NativeHostLoop, Handoff) {
  int calls = 0;
  const Handoff not_enrolled = [&]() -> std::expected<std::string, std::string> {
    ++calls;
    return std::unexpected(std::string("device not enrolled"));
  };
  const Handoff ok = [&]() -> std::expected<std::string, std::string> {
    ++calls;
    return std::string("abc123");
  };
  const std::string req = frame(R"({"type":"handoff"})");
  EXPECT_EQ(run(req + frame(R"({"type":"ping"})"), true, not_enrolled),
            frame(R"({"error":"device not enrolled","ok":false,"type":"handoff-result"})") + frame(R"({"type":"pong"})"));
  EXPECT_EQ(run(req, true, ok), frame(R"({"ok":true,"token_hash":"abc123","type":"handoff-result"})"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(run(req, false, ok),
            frame(R"({"error":"the caller is not the companion extension","ok":false,"type":"handoff-result"})"));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace native_host
