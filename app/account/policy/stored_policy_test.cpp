#include "app/account/policy/stored_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account/policy/fake_policy_sinks.h"

namespace token {
namespace {

using ::testing::ElementsAre;

PathKey key_of(std::uint8_t first) {
  PathKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

StoredPolicy full_policy() {
  StoredPolicy p;
  p.snapshot.level = 4;
  p.snapshot.blocked_categories = {"accounts", "content"};
  p.path_key = key_of(0xf0);
  p.domains = std::vector<std::string>{"b.com", "a.com"};
  p.all_classes = true;
  p.flags.rdl_ingest = true;
  p.flags.flags = {{"hooks", true}, {"otel", false}};
  return p;
}

TEST(StoredPolicyText, RoundTrips) {
  StoredPolicy empty_domains = full_policy();
  empty_domains.domains = std::vector<std::string>{};
  StoredPolicy off;
  off.flags.flags = {{"hooks", true}};  // a source flag without the master switch
  for (const StoredPolicy& p : {StoredPolicy{}, full_policy(), empty_domains, off}) {
    const std::string text = serialize_stored_policy(p);
    auto back = deserialize_stored_policy(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    EXPECT_EQ(*back, p) << text;
  }
  // An empty domain list (known, none verified) is not an unknown one.
  EXPECT_NE(serialize_stored_policy(empty_domains), serialize_stored_policy([] {
              StoredPolicy p = full_policy();
              p.domains.reset();
              return p;
            }()));
}

TEST(StoredPolicyText, RefusesWhatItDidNotWrite) {
  const std::string ok_tail = R"("blocked_categories":[],"flags":{"rdl_ingest":true},"level":1)";
  const char* texts[] = {
      "",
      "[]",
      R"({"blocked_categories":[],"flags":{"rdl_ingest":true},"level":1})",  // no all_classes
      R"({"all_classes":1,"blocked_categories":[],"flags":{"rdl_ingest":true},"level":1})",
      R"({"all_classes":false,"blocked_categories":["a",2],"flags":{"rdl_ingest":true},"level":1})",
      R"({"all_classes":false,"blocked_categories":[],"flags":{"rdl_ingest":true},"level":5})",
      R"({"all_classes":false,"blocked_categories":[],"flags":{"rdl_ingest":true},"level":-1})",
      R"({"all_classes":false,"blocked_categories":[],"flags":{"rdl_ingest":true},"level":"1"})",
      R"({"all_classes":false,"blocked_categories":[],"flags":{"hooks":true},"level":1})",  // no master switch
      R"({"all_classes":false,"blocked_categories":[],"flags":{"rdl_ingest":"yes"},"level":1})",
      R"({"all_classes":false,"blocked_categories":[],"flags":{"rdl_ingest":true,"otel":null},"level":1})",
      R"({"all_classes":false,"blocked_categories":[],"flags":{"rdl_ingest":true},"level":1,"domains":"a.com"})",
      R"({"all_classes":false,"blocked_categories":[],"flags":{"rdl_ingest":true},"level":1,"path_key":"00"})",
      R"({"all_classes":false,"blocked_categories":[],"flags":{"rdl_ingest":true},"level":1,"level":2})",
  };
  for (const char* text : texts) EXPECT_FALSE(deserialize_stored_policy(text)) << text;
  EXPECT_TRUE(deserialize_stored_policy(R"({"all_classes":false,)" + ok_tail + "}"));
  std::string upper_key = R"({"all_classes":false,)" + ok_tail + R"(,"path_key":")" + std::string(64, 'A') + R"("})";
  EXPECT_FALSE(deserialize_stored_policy(upper_key));
}

RefreshResponse refresh_with(const std::string& policy_members) {
  auto r = deserialize_refresh_response(R"({"refresh_token":"r","access_token":"a","expires_in":3600)" +
                                        (policy_members.empty() ? "" : "," + policy_members) + "}");
  EXPECT_TRUE(r) << policy_members;
  return *r;
}

const std::string kFullPolicy =
    R"("durable_state":"active","enforcement_mode":"warn","collection_level":"usage","effective_level":"activity",)"
    R"("rdl_flags":{"rdl_ingest":true,"hooks":true,"otel":true},"collection_enforced":true,)"
    R"("blocked_categories":["content"],"domains":["a.com"],)"
    R"("rdl_path_salt":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","account_detail":"all_classes",)"
    R"("settings":{"version":1},"org_id":"org-1","org_name":"Org","user_role":"admin")";

// The steps of a fan-out that a restore repeats, in their order.
std::vector<std::string> restorable_steps(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    const std::string name = c.substr(0, c.find(' '));
    if (name == "store_policy_snapshot" || name == "set_org_path_key" || name == "set_session_context" ||
        name == "set_account_list" || name == "set_account_flag" || name == "apply_policy_flags")
      out.push_back(c);
  }
  return out;
}

TEST(PolicyKeeping, TheOwnersGetTheAnswerUnchangedAndARestoreGivesThemItsPolicyAgain) {
  const char* kAbsentFlagsOrSalt = R"("collection_level":"apps")";  // switches and salt absent: both cleared
  for (const std::string& members : {kFullPolicy, std::string(kAbsentFlagsOrSalt), std::string()}) {
    RecordingPolicySinks direct;
    apply_policy_answer(policy_answer_from(refresh_with(members)), direct);

    auto inner = std::make_shared<RecordingPolicySinks>();
    std::vector<StoredPolicy> kept;
    std::size_t inner_calls_when_kept = 0;
    PolicyKeepingSinks keeping(inner, [&](const StoredPolicy& p) {
      kept.push_back(p);
      inner_calls_when_kept = inner->calls().size();
    });
    apply_policy_answer(policy_answer_from(refresh_with(members)), keeping);
    EXPECT_EQ(inner->calls(), direct.calls()) << members;
    ASSERT_EQ(kept.size(), 1u) << members;
    // Kept before the last step (the legacy policy state) reaches its owner.
    EXPECT_EQ(inner_calls_when_kept, direct.calls().size() - 1) << members;

    auto text_back = deserialize_stored_policy(serialize_stored_policy(kept[0]));
    ASSERT_TRUE(text_back) << members;
    RecordingPolicySinks restored;
    restore_policy(*text_back, restored);
    EXPECT_EQ(restored.calls(), restorable_steps(direct.calls())) << members;
  }
}

TEST(PolicyKeeping, AStatusAnswerThatTurnsIngestionOffIsKeptOff) {
  auto inner = std::make_shared<RecordingPolicySinks>();
  std::optional<StoredPolicy> kept;
  PolicyKeepingSinks keeping(inner, [&](const StoredPolicy& p) { kept = p; });
  apply_policy_answer(policy_answer_from(refresh_with(kFullPolicy)), keeping);
  ASSERT_TRUE(kept && kept->flags.rdl_ingest);
  auto status = deserialize_status_response(R"({"revoked":false,"rdl_flags":{"rdl_ingest":false,"hooks":true}})");
  ASSERT_TRUE(status);
  apply_policy_answer(policy_answer_from(*status), keeping);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->flags.rdl_ingest);
  EXPECT_FALSE(kept->path_key);
  RecordingPolicySinks restored;
  restore_policy(*kept, restored);
  EXPECT_THAT(restored.calls(), ElementsAre("store_policy_snapshot level=0 blocked=[] list=0", "set_org_path_key none",
                                            "set_session_context none", "set_account_list none",
                                            "set_account_flag false", "apply_policy_flags ingest=false hooks=true"));
}

TEST(PolicyKeeping, AnUnenrolmentKeepsNothing) {
  auto inner = std::make_shared<RecordingPolicySinks>();
  int kept = 0;
  PolicyKeepingSinks keeping(inner, [&](const StoredPolicy&) { ++kept; });
  unenroll("token: un-enrolling", keeping);
  EXPECT_EQ(kept, 0);
  RecordingPolicySinks direct;
  unenroll("token: un-enrolling", direct);
  EXPECT_EQ(inner->calls(), direct.calls());

  // A pass cut short by an un-enrolment is not kept either.
  keeping.store_policy_snapshot(PolicySnapshot{});
  keeping.apply_unenrolled_policy_state();
  keeping.apply_answer_policy_state(AnswerPolicyState{});
  EXPECT_EQ(kept, 0);
}

}  // namespace
}  // namespace token
