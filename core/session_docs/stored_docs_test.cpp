#include "core/session_docs/stored_docs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/session_docs/legacy_time.h"

namespace {

using ::testing::HasSubstr;

TEST(SessionSecrets, EmptyObjectIsAnEmptySession) {
  auto s = session::deserialize_secrets(" {} ");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->refresh_token || s->access_token || s->device_id || s->functions_url || s->consent ||
               s->device_key_service || s->ownership || s->otlp_port);
  EXPECT_FALSE(s->device_key_presence_protected);
}

TEST(SessionSecrets, MembersAsStored) {
  auto s = session::deserialize_secrets(
      R"({"refresh_token":"r","access_token":"a","device_id":" D ","functions_url":"https://f","consent":null,)"
      R"("device_key_presence_protected":true,"device_key_service":"svc","ownership":"personal",)"
      R"("otlp_port":65535,"newer_writer":{"x":[1]}})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->refresh_token, "r");
  EXPECT_EQ(s->access_token, "a");
  EXPECT_EQ(s->device_id, " D ");
  EXPECT_EQ(s->functions_url, "https://f");
  EXPECT_FALSE(s->consent);
  EXPECT_TRUE(s->device_key_presence_protected);
  EXPECT_EQ(s->device_key_service, "svc");
  EXPECT_EQ(s->ownership, "personal");
  EXPECT_EQ(s->otlp_port, 65535);
  EXPECT_EQ(session::deserialize_secrets(R"({"otlp_port":0})")->otlp_port, 0);
}

TEST(SessionSecrets, Refusals) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"otlp_port":65536})", "`otlp_port`"},
      {R"({"otlp_port":-1})", "`otlp_port`"},
      {R"({"otlp_port":4318.0})", "`otlp_port`"},
      {R"({"device_key_presence_protected":null})", "`device_key_presence_protected`"},
      {R"({"device_id":5})", "`device_id`"},
      {R"({"device_id":"a","device_id":"a"})", "duplicate field `device_id`"},
      {R"({} {})", "invalid JSON"},
      {R"({}x)", "invalid JSON"},
      {"", "invalid JSON"},
      {"  \n", "invalid JSON"},
      {"null", "not a JSON object"},
  };
  for (const Case& c : cases) {
    auto r = session::deserialize_secrets(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message, HasSubstr(c.error_part)) << c.text;
  }
}

TEST(SecretFileContent, AcceptedDocuments) {
  auto empty = secret_file::deserialize_content(R"({"secrets":{},"generation":0})");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->generation, 0u);
  EXPECT_TRUE(empty->secrets.empty());

  auto max = secret_file::deserialize_content(
      " {\"generation\":18446744073709551615,\"secrets\":{\"b\":\"2\",\"a\":\"1\",\"b\":\"3\"}}\n");
  ASSERT_TRUE(max) << max.error().message;
  EXPECT_EQ(max->generation, 18446744073709551615u);
  ASSERT_EQ(max->secrets.size(), 2u);
  EXPECT_EQ(max->secrets.begin()->first, "a");
  EXPECT_TRUE(max->secrets.at("b") == "3");  // the later value wins
}

TEST(SecretFileContent, Refusals) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"generation":1,"secrets":{},"extra":1})", "unknown field `extra`, expected `generation` or `secrets`"},
      {R"({"Generation":1,"secrets":{}})", "unknown field `Generation`"},
      {R"({"generation":-1,"secrets":{}})", "`generation`"},
      {R"({"generation":1.5,"secrets":{}})", "`generation`"},
      {R"({"generation":1e2,"secrets":{}})", "`generation`"},
      {R"({"generation":18446744073709551616,"secrets":{}})", "`generation`"},
      {R"({"generation":null,"secrets":{}})", "`generation`"},
      {R"({"generation":"1","secrets":{}})", "`generation`"},
      {R"({"generation":1,"secrets":null})", "`secrets`"},
      {R"({"generation":1,"secrets":{"a":1}})", "`secrets`"},
      {R"({"generation":1,"secrets":{"a":null}})", "`secrets`"},
      {R"({"generation":1,"secrets":{"a":{"b":"c"}}})", "`secrets`"},
      {R"({"generation":1,"secrets":["a"]})", "`secrets`"},
      {R"({"secrets":{}})", "missing field `generation`"},
      {R"({"generation":1})", "missing field `secrets`"},
      {R"({})", "missing field `generation`"},
      {R"({"generation":1,"generation":1,"secrets":{}})", "duplicate field `generation`"},
      {R"({"generation":1,"secrets":{},"secrets":{}})", "duplicate field `secrets`"},
      {R"({"generation":1,"secrets":{}} x)", "invalid JSON"},
      {R"([1])", "not a JSON object"},
      {"", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto r = secret_file::deserialize_content(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message, HasSubstr(c.error_part)) << c.text;
  }
}

TEST(SecretFileContent, ErrorTextsNeverQuoteTheSecrets) {
  auto r = secret_file::deserialize_content(R"({"generation":1,"secrets":{"k":"hunter2-secret)");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr("hunter2")));
}

TEST(SecretText, MovedFromAndReplacedValuesAreEmpty) {
  secret_file::SecretText a("a long secret value beyond the small-string buffer");
  secret_file::SecretText b(std::move(a));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_TRUE(b == "a long secret value beyond the small-string buffer");
  secret_file::SecretText c("short");
  c = std::move(b);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(c.view().substr(0, 6), "a long");
}

TEST(DeviceStateDocument, OpenDocument) {
  const device_state::DeviceState none;
  EXPECT_EQ(*device_state::deserialize("{}"), none);
  EXPECT_EQ(*device_state::deserialize(R"({"x":1,"y":{"z":[]},"x":2})"), none);
  EXPECT_EQ(*device_state::deserialize(R"({"org_id":"o","user_locale":null})"),
            *device_state::deserialize(R"({"org_id":"o"})"));
  auto full = device_state::deserialize(
      R"({"org_id":"o","org_name":"Org","user_email":"u@e.com","user_locale":"de"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->org_name, "Org");
  EXPECT_EQ(full->user_email, "u@e.com");
  EXPECT_EQ(full->user_locale, "de");
}

TEST(DeviceStateDocument, Refusals) {
  EXPECT_THAT(device_state::deserialize(R"({"org_id":5})").error().message, HasSubstr("`org_id`"));
  EXPECT_THAT(device_state::deserialize(R"({"org_id":"a","org_id":"b"})").error().message,
              HasSubstr("duplicate field `org_id`"));
  EXPECT_FALSE(device_state::deserialize("[]"));
  EXPECT_FALSE(device_state::deserialize("{}}"));
}

TEST(LegacyTime, FixedMillisecondPart) {
  EXPECT_EQ(ingest::occurred_at_text(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(ingest::occurred_at_text(1'700'000'000), "2023-11-14T22:13:20.000Z");
  for (std::int64_t secs : {std::int64_t{-1}, std::int64_t{253402300799}, std::int64_t{86399}}) {
    const std::string t = ingest::occurred_at_text(secs);
    EXPECT_TRUE(t.ends_with(".000Z")) << t;
    EXPECT_FALSE(t.ends_with("ZZ")) << t;
    EXPECT_EQ(t.find('Z'), t.size() - 1) << t;
  }
}

}  // namespace
