#include <gtest/gtest.h>

#include "tools/devplane/devplane.h"

namespace {

devplane::Request post(const std::string& path, std::string body, const std::string& token) {
  devplane::Request r;
  r.method = "POST";
  r.path = path;
  if (!token.empty()) r.headers.emplace("authorization", "Bearer " + token);
  r.raw_body = std::move(body);
  return r;
}

void enroll(devplane::DevPlane& plane, const std::string& id, const std::string& token, const char* level = nullptr) {
  std::lock_guard lock(plane.state_mutex());
  base::Json device{{"access_token", token}, {"refresh_token", "rt-" + id}};
  if (level) device["policy"] = {{"collection_level", level}};
  plane.state()["devices"][id] = device;
}

TEST(DeviceSyncRoute, AnswersTable) {
  devplane::DevPlane plane({});
  enroll(plane, "d1", "at-1");
  enroll(plane, "d2", "at-2", "usage");
  const std::string small = R"({"schema":1})";
  struct Case {
    const char* path;
    std::string body;
    std::string token;
    int status;
    std::string answer;
  } cases[] = {
      {"/desktop-sync", small, "at-1", 200, R"({"accepted":true,"level":"activity"})"},
      {"/v1/device/sync", small, "at-2", 200, R"({"accepted":true,"level":"usage"})"},
      {"/desktop-sync", small, "", 401, R"({"error":"unauthorized"})"},
      {"/desktop-sync", small, "at-old", 401, R"({"error":"unauthorized"})"},
      {"/desktop-sync", std::string(524'288, ' '), "at-1", 200, R"({"accepted":true,"level":"activity"})"},
      {"/v1/device/sync", std::string(524'289, ' '), "at-1", 413, R"({"error":"body_too_large"})"},
  };
  for (const auto& c : cases) {
    const auto a = plane.handle(post(c.path, c.body, c.token));
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.token;
    EXPECT_EQ(a.body, c.answer) << c.path << " " << c.token;
  }
  // The plane's policy counts for devices without their own.
  {
    std::lock_guard lock(plane.state_mutex());
    plane.state()["policy"] = {{"collection_level", "apps"}};
  }
  EXPECT_EQ(plane.handle(post("/desktop-sync", small, "at-1")).body, R"({"accepted":true,"level":"apps"})");
  // Every request is recorded; a scripted answer comes first.
  plane.push_answer("POST /desktop-sync", devplane::Answer{403, {}, "<html>no</html>", "text/html"});
  EXPECT_EQ(plane.handle(post("/desktop-sync", small, "at-1")).status, 403);
  EXPECT_EQ(plane.requests_for("/desktop-sync").size(), 6u);
  EXPECT_EQ(plane.requests_for("/v1/device/sync").size(), 2u);
}

}  // namespace
