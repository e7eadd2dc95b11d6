#include "app/account/policy/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account/policy/fake_policy_sinks.h"
#include "core/logging/logging.h"
#include "core/rdl/contract.h"

namespace token {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::optional<std::string> t(const char* s) { return std::string(s); }
std::optional<base::Json> j(const char* s) { return *base::parse_strict(s); }

TEST(PolicySnapshot, LevelTexts) {
  struct Case {
    std::optional<std::string> collection, effective;
    int level;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0}, {t("off"), std::nullopt, 0},   {t("apps"), std::nullopt, 1},
      {t("accounts"), std::nullopt, 2}, {t("usage"), std::nullopt, 3}, {t("activity"), std::nullopt, 4},
      {std::nullopt, t("content"), 4},  {t("usage"), t("bogus"), 0},   {t("content"), t("apps"), 1},
      {t("Usage"), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto s = build_policy_snapshot(c.collection, c.effective, std::nullopt);
    EXPECT_EQ(s.level, c.level) << c.collection.value_or("-") << "/" << c.effective.value_or("-");
    EXPECT_TRUE(s.org_domains.empty());
  }
}

TEST(PolicySnapshot, BlockedCategories) {
  using Set = std::set<std::string, std::less<>>;
  const auto& all = rdl::contract::load().category_names;
  const Set every(all.begin(), all.end());
  ASSERT_FALSE(every.empty());
  EXPECT_EQ(build_policy_snapshot({}, {}, std::nullopt).blocked_categories, Set{});
  EXPECT_EQ(build_policy_snapshot({}, {}, j("null")).blocked_categories, Set{});
  EXPECT_EQ(build_policy_snapshot({}, {}, j("[]")).blocked_categories, Set{});
  EXPECT_EQ(build_policy_snapshot({}, {}, j(R"(["a","b","a"])")).blocked_categories, (Set{"a", "b"}));
  EXPECT_EQ(build_policy_snapshot({}, {}, j(R"("a")")).blocked_categories, every);
  EXPECT_EQ(build_policy_snapshot({}, {}, j(R"(["a",1])")).blocked_categories, every);
  EXPECT_EQ(build_policy_snapshot({}, {}, j(R"({"a":true})")).blocked_categories, every);
}

RefreshResponse full_refresh() {
  return *deserialize_refresh_response(
      R"({"refresh_token":"r","access_token":"a","expires_in":3600,"durable_state":"active",)"
      R"("enforcement_mode":"warn","collection_level":"usage","effective_level":"activity",)"
      R"("rdl_flags":{"rdl_ingest":true,"hooks":true},"collection_enforced":true,"private_use_allowed":false,)"
      R"("blocked_categories":["content"],"domains":["a.com","b.com"],)"
      R"("rdl_path_salt":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","account_detail":"all_classes",)"
      R"("settings":{"version":1},"org_id":"org-1","org_name":"Org","user_email":"u@a.com",)"
      R"("user_locale":"de","user_role":"admin"})");
}

TEST(PolicyFanOut, RefreshAnswerGoesToEachOwnerInOrder) {
  RecordingPolicySinks sinks;
  apply_policy_answer(policy_answer_from(full_refresh()), sinks);
  const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  EXPECT_THAT(sinks.calls(),
              ElementsAre("store_policy_snapshot level=4 blocked=[content] list=0", "set_org_path_key " + key,
                          "set_session_context " + key, R"(store_server_settings {"version":1})",
                          "apply_org_id org-1", "update_device_state none Org u@a.com de",
                          R"(set_user_role_from_answer "admin")", "set_account_list [a.com,b.com]",
                          "set_account_flag true", "apply_policy_flags ingest=true hooks=true",
                          "apply_answer_policy_state active unenrolled=false warn activity true false"));
}

TEST(PolicyFanOut, StatusAnswerLeavesIdentityAloneAndAbsentPartsClear) {
  RecordingPolicySinks sinks;
  auto status = *deserialize_status_response(
      R"({"collection_level":"usage","rdl_path_salt":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8","account_detail":"ALL_CLASSES"})");
  apply_policy_answer(policy_answer_from(status), sinks);
  EXPECT_THAT(sinks.calls(),
              ElementsAre("store_policy_snapshot level=3 blocked=[] list=0", "set_org_path_key none",
                          "set_session_context none", "store_server_settings none", "apply_org_id none",
                          "update_device_state none none none absent", "set_user_role_from_answer none",
                          "set_account_list none", "set_account_flag false", "apply_policy_flags ingest=false",
                          "apply_answer_policy_state none unenrolled=false none usage none none"));
}

TEST(PolicyFanOut, AccountDetailAndLocaleStates) {
  struct Case {
    const char* extra;
    const char* flag_call;
  };
  for (const Case& c : {Case{R"("account_detail":true)", "set_account_flag false"},
                        Case{R"("account_detail":"corporate")", "set_account_flag false"},
                        Case{R"("account_detail":["all_classes"])", "set_account_flag false"},
                        Case{R"("account_detail":"all_classes")", "set_account_flag true"}}) {
    RecordingPolicySinks sinks;
    auto r = deserialize_refresh_response(std::string(R"({"refresh_token":"r","access_token":"a","expires_in":1,)") +
                                          c.extra + R"(,"user_locale":null})");
    ASSERT_TRUE(r) << c.extra;
    apply_policy_answer(policy_answer_from(*r), sinks);
    EXPECT_EQ(sinks.calls()[8], c.flag_call) << c.extra;
    EXPECT_EQ(sinks.calls()[5], "update_device_state none none none null");
  }
}

TEST(Unenroll, WipesInOrderAndDeletesTheNamedAndTheDefaultKey) {
  auto sink = std::make_shared<logging::CapturingSink>();
  logging::install(sink);
  RecordingPolicySinks sinks;
  sinks.key_service = "custom.device-key";
  unenroll("token: un-enrolling (trigger=refresh_401, server_error=\"x\", secs_since_failed_refresh=none): "
           "wiping local session + queue",
           sinks);
  EXPECT_THAT(sinks.calls(),
              ElementsAre("apply_unenrolled_policy_state", "device_key_service", "wipe_session",
                          "secret_delete custom.device-key", "secret_delete ai.welvi.tarvik-desktop.device-key",
                          "clear_ingest_buffer", "reset_queue", "set_org_path_key none", "set_session_context none",
                          "clear_device_state", "reset_user_role", "set_account_flag false"));
  auto entries = sink->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, logging::Level::Warn);
  EXPECT_EQ(entries[0].target, "tarvik_desktop_lib::token");
  EXPECT_THAT(entries[0].line, HasSubstr("trigger=refresh_401, server_error=\"x\""));
  logging::uninstall();

  RecordingPolicySinks plain;
  unenroll("token: un-enrolling", plain);
  EXPECT_EQ(plain.calls()[3], "secret_delete ai.welvi.tarvik-desktop.device-key");
  EXPECT_EQ(plain.calls()[4], "secret_delete ai.welvi.tarvik-desktop.device-key");
}

}  // namespace
}  // namespace token
