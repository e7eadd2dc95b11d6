#include "app/agent/callbacks/callbacks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/agent/recorders/services_testing.h"

namespace {

namespace fs = std::filesystem;

TEST(Callbacks, UnixNowSecs) {
  EXPECT_EQ(transcripts::unix_now_secs(base::FakeClock(-31'536'000'000)), 0);  // 1969
  EXPECT_EQ(transcripts::unix_now_secs(base::FakeClock(1'735'787'045'999)), 1'735'787'045);
  EXPECT_EQ(transcripts::unix_now_secs(base::FakeClock(999)), 0);
}

TEST(Callbacks, GeminiSessionFile) {
  struct Case {
    const char* path;
    bool is;
  };
  const Case cases[] = {
      {"/home/u/.gemini/tmp/abc/chats/session-2025-01-02T03-04-abcd.json", true},
      {"/home/u/.gemini/tmp/abc/Chats/session-2025-01-02T03-04-abcd.json", false},
      {"chats/session-", true},
      {"chats/session", false},
      {"chats/Session-1.json", false},
      {"session-1.json", false},
      {"/chats/session-1.json", true},
      {"/x/chats/", false},
      {"chats/session-\xff.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(usage::is_gemini_session_file(c.path), c.is) << c.path;
}

TEST(Callbacks, NameListClassifier) {
  inventory::NameListClassifier c({"a", "both"}, {"b", "both"});
  EXPECT_EQ(c("a"), 0);
  EXPECT_EQ(c("both"), 0);
  EXPECT_EQ(c("b"), 1);
  EXPECT_EQ(c("B"), 2);
  EXPECT_EQ(c(""), 2);
  EXPECT_EQ(std::move(c).classify_once("b"), 1);
  EXPECT_EQ(inventory::constant_unknown("a"), 2);
  const inventory::NamePair p = inventory::empty_pair();
  EXPECT_FALSE(p.first);
  EXPECT_FALSE(p.second);
}

TEST(Callbacks, ReadTextFile) {
  char tmpl[] = "/tmp/tarvik-cb-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::ofstream(dir / "ok.json") << "{\"a\":1}";
  std::ofstream(dir / "bad.bin") << "\xff\xfe";
  EXPECT_EQ(managed_telemetry::read_text_file(dir / "ok.json"), "{\"a\":1}");
  EXPECT_EQ(managed_telemetry::read_text_file(dir / "missing.json"), std::nullopt);
  EXPECT_EQ(managed_telemetry::read_text_file(dir / "bad.bin"), std::nullopt);
  EXPECT_EQ(managed_telemetry::read_text_file(dir), std::nullopt);
  fs::remove_all(dir);
}

TEST(Callbacks, ElevatedHelperOutcomeText) {
  using K = managed_telemetry::ElevatedHelperOutcome::Kind;
  EXPECT_EQ(managed_telemetry::elevated_helper_outcome_text({K::exited, 0}), "Exited(0)");
  EXPECT_EQ(managed_telemetry::elevated_helper_outcome_text({K::exited, -1073741510}), "Exited(-1073741510)");
  EXPECT_EQ(managed_telemetry::elevated_helper_outcome_text({K::no_exit_code, 0}), "NoExitCode");
  EXPECT_EQ(managed_telemetry::elevated_helper_outcome_text({K::failed, 1223}), "Failed(1223)");
  EXPECT_EQ(managed_telemetry::elevated_helper_outcome_text({K::not_started, 0}), "NotStarted");
}

TEST(Callbacks, ServiceAdaptersForward) {
  auto si = services::make_stand_ins();
  EXPECT_EQ(rdl::access_token_callback(*si.services.session)(), std::nullopt);
  EXPECT_EQ(managed_telemetry::install_locations_callback(*si.services.inventory)(3), 0);
  EXPECT_EQ(si.journal->entries(),
            (std::vector<std::string>{"session::access_token", "inventory::tool_install_locations 3"}));
}

TEST(Callbacks, EventAdmission) {
  auto cb = rdl::event_admission_callbacks(4, {"accounts"});
  EXPECT_FALSE(cb.policy("entity.external_account.changed"));
  EXPECT_TRUE(cb.policy("ai.tool_call.completed"));
  EXPECT_FALSE(cb.policy("system.not_registered"));
  EXPECT_TRUE(cb.floor("system.not_registered"));
  EXPECT_FALSE(cb.floor("ai.tool_call.completed"));
}

TEST(Callbacks, ContainsRecord) {
  const std::vector<std::array<std::string, 4>> list{{"claude_code", "anthropic", "m1", "a@"},
                                                     {"codex", "openai", "m2", "unknown"}};
  EXPECT_TRUE(device_sync::contains_record(list, {"codex", "openai", "m2", "unknown"}));
  EXPECT_FALSE(device_sync::contains_record(list, {"codex", "openai", "m2", "Unknown"}));
  EXPECT_FALSE(device_sync::contains_record(list, {"claude_code", "anthropic", "m1", ""}));
  EXPECT_FALSE(device_sync::contains_record({}, {"", "", "", ""}));
}

}  // namespace
