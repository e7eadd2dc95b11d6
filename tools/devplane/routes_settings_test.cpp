#include <gtest/gtest.h>

#include "tools/devplane/devplane.h"

namespace {

devplane::Request patch(const base::Json& set, const std::string& token = "at-1") {
  devplane::Request r;
  r.method = "PATCH";
  r.path = "/desktop-settings";
  if (!token.empty()) r.headers.emplace("authorization", "Bearer " + token);
  r.raw_body = base::dump_compact(base::Json{{"client_updated_at", "2023-11-14T22:13:20Z"}, {"device_id", "d1"},
                                             {"set", set}});
  return r;
}

base::Json answer_json(const devplane::Answer& a) { return *base::parse_strict(a.body); }

class SettingsRoute : public ::testing::Test {
 protected:
  SettingsRoute() {
    plane.state()["devices"]["d1"] = {{"access_token", "at-1"}};
    plane.state()["policy"]["settings"] = *base::parse_strict(
        R"({"version":1,"etag":"seed","org":{},"user":{"notify_warn":false},"device":{},
            "locks":{"ownership":{"value":"corporate"}}})");
  }
  devplane::DevPlane plane{devplane::DevPlane::Options{}};
};

TEST_F(SettingsRoute, WritesLandInTheirLayerWithANewEtag) {
  auto a = plane.handle(patch({{"auto_update", false}, {"display_name", "Laptop"}, {"locale", "de"}}));
  ASSERT_EQ(a.status, 200) << a.body;
  const base::Json body = answer_json(a);
  EXPECT_EQ(body["ok"], true);
  const base::Json& block = body["settings"];
  EXPECT_EQ(block["user"], base::Json::parse(R"({"auto_update":false,"locale":"de","locale_explicit":true,"notify_warn":false})"));
  EXPECT_EQ(block["device"]["display_name"], "Laptop");
  EXPECT_NE(block["etag"], "seed");
  // The block is the device's from now on.
  EXPECT_EQ(plane.state()["devices"]["d1"]["policy"]["settings"], block);

  const base::Json second = answer_json(plane.handle(patch({{"locale", "system"}})))["settings"];
  EXPECT_NE(second["etag"], block["etag"]);
  EXPECT_EQ(second["user"]["locale_explicit"], false);
}

TEST_F(SettingsRoute, RefusalsNameTheKeyAndApplyNothing) {
  struct Case {
    base::Json set;
    int status;
    const char* error;
    const char* key;
  } cases[] = {
      {{{"auto_update", true}, {"ownership", "personal"}}, 409, "locked_by_org", "ownership"},
      {{{"notify_warn", "true"}}, 422, "invalid_value", "notify_warn"},
      {{{"full_name", "A"}}, 422, "not_writable", "full_name"},
      {{{"launch_at_login", true}}, 422, "not_writable", "launch_at_login"},
      {{{"nope", 1}}, 422, "unknown_key", "nope"},
  };
  for (const auto& c : cases) {
    auto a = plane.handle(patch(c.set));
    EXPECT_EQ(a.status, c.status) << c.set;
    EXPECT_EQ(answer_json(a), (base::Json{{"error", c.error}, {"key", c.key}})) << c.set;
  }
  EXPECT_FALSE(plane.state()["devices"]["d1"]["policy"]["settings"]["user"].contains("auto_update"));
  EXPECT_EQ(plane.handle(patch({{"auto_update", true}}, "")).status, 401);
  EXPECT_EQ(plane.handle(patch({{"auto_update", true}}, "at-other")).status, 401);
  devplane::Request bad = patch({});
  bad.raw_body = R"({"set":[]})";
  EXPECT_EQ(plane.handle(bad).status, 400);
}

TEST_F(SettingsRoute, ScriptedAnswersGoFirst) {
  plane.push_answer("PATCH /desktop-settings", devplane::Answer{500, {}, R"({"error":"boom"})"});
  EXPECT_EQ(plane.handle(patch({{"auto_update", true}})).status, 500);
  EXPECT_EQ(plane.handle(patch({{"auto_update", true}})).status, 200);
}

}  // namespace
