#include "core/session_docs/enrollment_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

const std::string kRequired = R"("device_id":"d","refresh_token":"r","access_token":"a","expires_in":0)";

TEST(EnrollmentResponse, RequiredMembersOnly) {
  auto r = enrollment::deserialize_response("{" + kRequired + "}");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->device_id, "d");
  EXPECT_EQ(r->expires_in, 0);
  EXPECT_FALSE(r->enforcement_mode || r->collection_level || r->effective_level || r->collection_enforced ||
               r->private_use_allowed || r->otlp_port || r->org_id || r->org_name || r->user_email ||
               r->user_locale || r->user_role);
}

TEST(EnrollmentResponse, Refusals) {
  struct Case {
    std::string body;
    std::string error_part;
  };
  const Case cases[] = {
      {R"({"device_id":"d","refresh_token":"r","access_token":"a"})", "missing field `expires_in`"},
      {R"({"refresh_token":"r","expires_in":1})", "missing field `device_id`"},
      {R"({"DEVICE_ID":"d","refresh_token":"r","access_token":"a","expires_in":1})", "missing field `device_id`"},
      {"{" + kRequired + R"(,"otlp_port":4318.5})", "`otlp_port`"},
      {"{" + kRequired + R"(,"otlp_port":1e3})", "`otlp_port`"},
      {"{" + kRequired + R"(,"otlp_port":9223372036854775808})", "`otlp_port`"},
      {R"({"device_id":"d","refresh_token":"r","access_token":"a","expires_in":"1"})", "`expires_in`"},
      {"{" + kRequired + R"(,"org_id":5})", "`org_id`"},
      {"{" + kRequired + R"(,"device_id":"e"})", "duplicate field `device_id`"},
      {"", "invalid JSON"},
      {"[]", "not a JSON object"},
      {"{" + kRequired + "} ,", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto r = enrollment::deserialize_response(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_THAT(r.error().message, HasSubstr(c.error_part)) << c.body;
  }
}

TEST(EnrollmentResponse, OptionalStatesAndUnknownMembers) {
  auto with_null = enrollment::deserialize_response(
      "{" + kRequired + R"(,"otlp_port":null,"user_locale":null,"user_role":null,"extra":{"deep":[{"x":1}]}})");
  ASSERT_TRUE(with_null) << with_null.error().message;
  EXPECT_FALSE(with_null->otlp_port);
  ASSERT_TRUE(with_null->user_locale.has_value());
  EXPECT_FALSE(with_null->user_locale->has_value());
  ASSERT_TRUE(with_null->user_role);
  EXPECT_TRUE(with_null->user_role->is_null());

  auto full = enrollment::deserialize_response(
      "{" + kRequired +
      R"(,"otlp_port":70000,"enforcement_mode":"strict","collection_enforced":true,"user_locale":"en",)"
      R"("org_name":"Org","user_role":"member","expires_in_x":1})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->otlp_port, 70000);
  EXPECT_EQ(full->enforcement_mode, "strict");
  EXPECT_EQ(full->collection_enforced, true);
  EXPECT_EQ(*full->user_locale, std::optional<std::string>("en"));
  EXPECT_EQ(*full->user_role, "member");
}

TEST(HandoffAnswers, ObjectOrSingleElementList) {
  EXPECT_EQ(handoff::read_nonce_response(R"({"nonce":"n-1","ttl":30})")->nonce, "n-1");
  EXPECT_EQ(handoff::read_nonce_response(R"(["n-2"])")->nonce, "n-2");
  EXPECT_EQ(handoff::read_handoff_response(R"({"token_hash":"th"})")->token_hash, "th");
  struct Case {
    const char* body;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"ttl":30})", "missing field `nonce`"},
      {R"({"nonce":"a","nonce":"b"})", "duplicate field `nonce`"},
      {R"({"nonce":5})", "`nonce`"},
      {R"([])", "invalid length"},
      {R"(["a","b"])", "invalid length"},
      {R"([5])", "`nonce`"},
      {R"("n")", "not a JSON object"},
  };
  for (const Case& c : cases) {
    auto r = handoff::read_nonce_response(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_THAT(r.error().message, HasSubstr(c.error_part)) << c.body;
  }
}

}  // namespace
