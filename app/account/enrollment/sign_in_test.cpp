#include "app/account/enrollment/sign_in.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/account/enrollment/enrollment_testing.h"
#include "app/account/enrollment/loopback.h"

namespace {

using credentials_testing::LogCapture;
using enrollment::EnrollmentError;
using enrollment::Ownership;
using enrollment_testing::Env;
using enrollment_testing::exchange;
using enrollment_testing::port_of;

devplane::Answer answer(int status, std::string body, std::string type = "application/json") {
  devplane::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(type);
  return a;
}

TEST(SignIn, AFaviconRequestWaitsAndTheCallbackEnrolls) {
  Env env;
  LogCapture log;
  env.plane.push_answer("POST /desktop-enrollment", answer(200, enrollment_testing::enrollment_answer_body()));
  std::string favicon, callback, url;
  std::thread browser([&] {
    url = env.opened.get_future().get();
    const int port = port_of(url);
    favicon = exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    callback = exchange(port, "GET /callback?token_hash=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  });
  auto result = enrollment::run_sign_in("https://app.example//", env.functions_url(), Ownership::personal, {}, env.deps);
  browser.join();
  ASSERT_TRUE(result) << enrollment::error_display(result.error());

  EXPECT_EQ(favicon, enrollment::kNotFoundAnswer);
  EXPECT_EQ(favicon.size(), 64u);
  EXPECT_EQ(callback, "HTTP/1.1 302 Found\r\nLocation: https://app.example/desktop/enrolled\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
  EXPECT_TRUE(url.starts_with("https://app.example/auth?source=desktop&code_challenge="));
  EXPECT_TRUE(log.contains("enrollment: opened browser to https://app.example///auth (loopback :" +
                           std::to_string(port_of(url)) + ")"));
  EXPECT_TRUE(log.contains("enrollment: loopback request /favicon.ico"));
  EXPECT_TRUE(log.contains("enrollment: loopback request /callback"));

  // The registration's body: members in byte order, the platform word, the token hash.
  auto sent = env.plane.requests_for("/desktop-enrollment");
  ASSERT_EQ(sent.size(), 1u);
  const base::Json body = sent[0].json();
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_EQ(body["token_hash"], "abc");
  EXPECT_EQ(body["ownership"], "personal");
  EXPECT_EQ(body["presence_protected"], false);
  EXPECT_EQ(sent[0].body, base::dump_compact(body));  // written in byte order, compact
  EXPECT_EQ(sent[0].header("authorization"), "");
  EXPECT_EQ(enrollment::code_challenge(body["code_verifier"].get<std::string>()),
            url.substr(url.find("code_challenge=") + 15, 43));

  // What the registration stored.
  EXPECT_EQ(result->device_id, "0a1b2c3d-0000-4000-8000-000000000001");
  EXPECT_EQ(result->enforcement_mode, "warn");
  EXPECT_EQ(result->effective_level, std::nullopt);
  EXPECT_TRUE(env.session.is_enrolled());
  EXPECT_EQ(env.session.access_token(), "at-1");
  EXPECT_EQ(env.session.functions_url(), env.functions_url());
  EXPECT_TRUE(env.session.is_personal());
  EXPECT_EQ(env.session.otlp_port(), (std::pair<bool, std::uint16_t>{true, 4318}));
  EXPECT_EQ(env.session.user_role(), identity::UserRole::admin);
  const std::string item = *env.session.device_key_service();
  EXPECT_TRUE(item.starts_with("ai.welvi.tarvik-desktop.device-key."));
  EXPECT_EQ(item.size(), std::string("ai.welvi.tarvik-desktop.device-key.").size() + 8);
  auto seed = env.store.peek(item);
  ASSERT_TRUE(seed);
  auto seed_bytes = crypto_util::hex_decode(*seed);
  EXPECT_EQ(device_key::public_key_hex(*seed_bytes), body["public_key"].get<std::string>());
  const auto device = env.device.get();
  EXPECT_EQ(device.org_id, "5f0c7c1e-3b7a-4a39-9d43-2f7f1a9c0001");
  EXPECT_EQ(device.org_name, "Acme");
  EXPECT_EQ(device.user_locale, "de");
  EXPECT_EQ(env.producer_ids, (std::vector<std::optional<std::string>>{"5f0c7c1e-3b7a-4a39-9d43-2f7f1a9c0001"}));
  EXPECT_TRUE(log.contains("enrollment: device 0a1b2c3d-0000-4000-8000-000000000001 enrolled"));
  EXPECT_TRUE(log.contains("enrollment: presence-gated key store failed; storing non-presence key (device will not "
                           "qualify for AAL2)"));
}

TEST(SignIn, ConnectionsWithoutARequestAndACallbackWithoutAHash) {
  Env env;
  LogCapture log;
  std::string silent, flood, callback;
  std::thread browser([&] {
    const int port = port_of(env.opened.get_future().get());
    silent = exchange(port, "");
    flood = exchange(port, std::string(9000, 'x'), false);
    callback = exchange(port, "GET /callback HTTP/1.1\r\n\r\n");
  });
  auto result = enrollment::run_sign_in("https://app.example", env.functions_url(), Ownership::corporate, {}, env.deps);
  browser.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, EnrollmentError::Kind::callback);
  EXPECT_EQ(enrollment::error_display(result.error()), "invalid callback: callback is missing token_hash");
  EXPECT_EQ(silent, "");
  EXPECT_EQ(flood, "");
  EXPECT_TRUE(callback.starts_with("HTTP/1.1 302 Found\r\nLocation: https://app.example/desktop/enrollment-failed\r\n"));
  EXPECT_TRUE(log.contains("enrollment: loopback connection without a request (loopback :"));
  EXPECT_TRUE(log.contains("enrollment failed: invalid callback: callback is missing token_hash"));
  EXPECT_TRUE(env.plane.requests().empty());
  EXPECT_FALSE(env.session.is_enrolled());
}

TEST(SignIn, TheLinkIsOfferedOnceAndTheWaitEndsAfter600Seconds) {
  for (const bool browser_opens : {true, false}) {
    Env env;
    LogCapture log;
    base::FakeClock clock;
    base::FakeSleeper sleeper(&clock);
    env.deps.clock = &clock;
    env.deps.sleeper = &sleeper;
    std::string opened_url;
    env.deps.opener = [&](const std::string& url) -> base::Status {
      opened_url = url;
      if (browser_opens) return {};
      return base::fail("no program is registered for web links");
    };
    std::vector<std::pair<bool, std::string>> links;
    auto result = enrollment::run_sign_in("https://app.example", env.functions_url(), Ownership::corporate,
                                          [&](bool waiting, const std::string& url) { links.emplace_back(waiting, url); },
                                          env.deps);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, EnrollmentError::Kind::timeout);
    EXPECT_EQ(links, (std::vector<std::pair<bool, std::string>>{{browser_opens, opened_url}}));
    const std::string port = std::to_string(port_of(opened_url));
    EXPECT_TRUE(log.contains("enrollment: no sign-in after 60 s (loopback :" + port + "); the window offers the sign-in link"));
    EXPECT_TRUE(log.contains("enrollment: no sign-in came back within 600 s (loopback :" + port + "); stopped waiting"));
    EXPECT_TRUE(log.contains("enrollment failed: timed out waiting for the sign-in callback"));
    if (!browser_opens) {
      EXPECT_TRUE(log.contains("enrollment: could not open the browser for sign-in: no program is registered for web "
                               "links; the window shows the sign-in link to open by hand (loopback :" + port + ")"));
    }
    const auto calls = sleeper.calls();
    EXPECT_EQ(calls.size(), 6000u);
    EXPECT_EQ(calls.front(), 100);
  }
}

TEST(SignIn, AFunctionsUrlThatMayNotReceiveCredentialsIsRefusedFirst) {
  Env env;
  env.deps.url_policy = control_url::Policy{{"fn.example.com"}, false};
  bool opened = false;
  env.deps.opener = [&](const std::string&) -> base::Status {
    opened = true;
    return {};
  };
  for (const std::string& url : {env.functions_url(), std::string("http://fn.example.com/x"),
                                std::string("https://evil.example/x")}) {
    auto result = enrollment::run_sign_in("https://app.example", url, Ownership::corporate, {}, env.deps);
    ASSERT_FALSE(result);
    EXPECT_EQ(enrollment::error_display(result.error()),
              "enrollment request failed: not a control-plane URL of this build");
  }
  EXPECT_FALSE(opened);
  EXPECT_TRUE(env.plane.requests().empty());
  EXPECT_EQ(env.store.size(), 0u);
}

TEST(SignIn, DevplaneCompletesTheSignInItself) {
  Env env(/*complete_signin=*/true);
  LogCapture log;
  env.deps.opener = enrollment::http_get_opener(http::default_client());
  auto result = enrollment::run_sign_in(env.plane.base_url(), env.functions_url() + "/", Ownership::corporate, {}, env.deps);
  ASSERT_TRUE(result) << enrollment::error_display(result.error());
  EXPECT_TRUE(env.session.is_enrolled());
  EXPECT_EQ(env.session.functions_url(), env.functions_url() + "/");
  // The plane follows the agent's redirect to its result page.
  EXPECT_TRUE(env.plane.wait_for(
      [](const std::vector<devplane::Request>& rs) {
        for (const auto& r : rs)
          if (r.path == "/desktop/enrolled") return true;
        return false;
      },
      10'000));
  std::vector<std::string> paths;
  for (const auto& r : env.plane.requests()) paths.push_back(r.method + " " + r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /auth", "POST /desktop-enrollment", "GET /desktop/enrolled"}));
  // The device is known to the plane with the agent's public key, in the token routes' shape.
  std::lock_guard lock(env.plane.state_mutex());
  const base::Json& device = env.plane.state()["devices"][result->device_id];
  const std::string item = *env.session.device_key_service();
  auto seed = crypto_util::hex_decode(*env.store.peek(item));
  EXPECT_EQ(device["public_key"], *device_key::public_key_hex(*seed));
  EXPECT_EQ(device["refresh_token"], *env.session.refresh_token());
  EXPECT_EQ(device["access_token"], *env.session.access_token());
}

TEST(SignIn, AnotherEnrolmentReplacesThePreviousKeyItem) {
  Env env(true);
  env.deps.opener = enrollment::http_get_opener(http::default_client());
  ASSERT_TRUE(enrollment::run_sign_in(env.plane.base_url(), env.functions_url(), Ownership::corporate, {}, env.deps));
  const std::string first = *env.session.device_key_service();
  ASSERT_TRUE(enrollment::run_sign_in(env.plane.base_url(), env.functions_url(), Ownership::personal, {}, env.deps));
  const std::string second = *env.session.device_key_service();
  EXPECT_NE(first, second);
  EXPECT_FALSE(env.store.peek(first));
  EXPECT_TRUE(env.store.peek(second));
}

}  // namespace
