#include <gtest/gtest.h>

#include "app/account/enrollment/browser.h"
#include "app/account/enrollment/loopback.h"
#include "app/account/enrollment/types.h"

namespace {

using namespace enrollment;

TEST(SignInTexts, ChallengeAndAuthorizeUrl) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string expected =
      "https://app.example/auth?source=desktop&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback";
  EXPECT_EQ(authorize_url("https://app.example", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", 49152), expected);
  EXPECT_EQ(authorize_url("https://app.example///", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", 49152), expected);
  EXPECT_EQ(percent_encode("a-._~ Z/"), "a-._~%20Z%2F");
}

std::string token_of(const LoopbackRequest& r) {
  const auto* cb = std::get_if<LoopbackRequest::Callback>(&r.kind);
  if (!cb) return "other:" + std::get<LoopbackRequest::Other>(r.kind).path;
  if (const auto* refusal = std::get_if<CallbackRefusal>(&cb->token_hash)) return "refused:" + callback_error_text(*refusal);
  return "hash:" + std::get<std::string>(cb->token_hash);
}

TEST(SignInTexts, RequestLinesAreClassifiedExactly) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"GET /favicon.ico HTTP/1.1", "other:/favicon.ico"},
      {"POST /callback?token_hash=abc HTTP/1.1", "other:/callback"},
      {"get /callback?token_hash=abc HTTP/1.1", "other:/callback"},
      {"GET /callback/?token_hash=abc HTTP/1.1", "other:/callback/"},
      {"GET /callback HTTP/1.1", "refused:callback is missing token_hash"},
      {"GET /callback?x=1&token_hash HTTP/1.1", "refused:callback is missing token_hash"},
      {"GET /callback?token_hash=&token_hash=abc HTTP/1.1", "refused:callback token_hash is empty"},
      {"GET /callback??token_hash=abc HTTP/1.1", "hash:abc"},
      {"GET /callback?state=1&token_hash=a%2Bb+c&x=2 HTTP/1.1", "hash:a%2Bb+c"},
      {"GET", "other:"},
      {"", "other:"},
      {"GET /a\x01" "b\xc2\x85" "c HTTP/1.1", "other:/abc"},
      {"GET /" + std::string(200, 'x') + " HTTP/1.1", "other:/" + std::string(127, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(token_of(parse_callback(c.line)), c.want) << c.line;
  EXPECT_EQ(request_line_of("GET /callback HTTP/1.1\r\r\nHost: x\r\n"), "GET /callback HTTP/1.1");
  EXPECT_EQ(request_line_of("GET /\xff HTTP/1.1\n"), "GET /\xef\xbf\xbd HTTP/1.1");
}

TEST(SignInTexts, Answers) {
  EXPECT_EQ(kNotFoundAnswer.size(), 64u);
  EXPECT_EQ(redirect_answer("https://app.example/desktop/enrolled"),
            "HTTP/1.1 302 Found\r\nLocation: https://app.example/desktop/enrolled\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
  EXPECT_EQ(redirect_answer("https://x\r\nSet-Cookie: a=b/desktop/enrolled").find("\r\nSet-Cookie"), std::string::npos);
}

TEST(SignInTexts, OpenInBrowserChecksTheLinkFirst) {
  std::vector<std::string> opened;
  Opener opener = [&](const std::string& url) -> base::Status {
    opened.push_back(url);
    return {};
  };
  EXPECT_EQ(open_in_browser("file:///etc/passwd", opener).error().message, "not an http(s) link");
  EXPECT_EQ(open_in_browser("mailto:a@b.c", opener).error().message, "not an http(s) link");
  EXPECT_EQ(open_in_browser(std::string("https://a\0b", 11), opener).error().message, "the link contains a NUL character");
  EXPECT_TRUE(open_in_browser("HTTPS://App.Example/x", opener));
  EXPECT_TRUE(open_in_browser("http://127.0.0.1/", opener));
  EXPECT_EQ(opened, (std::vector<std::string>{"HTTPS://App.Example/x", "http://127.0.0.1/"}));
  Opener failing = [](const std::string&) { return base::fail("no program is registered for web links"); };
  EXPECT_EQ(open_in_browser("https://x", failing).error().message, "no program is registered for web links");
}

TEST(EnrollmentTypes, ErrorsAndPolicyView) {
  EXPECT_EQ(error_display(EnrollmentError::bind("e")), "could not bind loopback listener: e");
  EXPECT_EQ(error_display(EnrollmentError::browser("e")), "could not open the browser for sign-in: e");
  EXPECT_EQ(error_display(EnrollmentError::timeout()), "timed out waiting for the sign-in callback");
  EXPECT_EQ(error_display(EnrollmentError::callback("e")), "invalid callback: e");
  EXPECT_EQ(error_display(EnrollmentError::network("e")), "enrollment request failed: e");
  EXPECT_EQ(error_display(EnrollmentError::rejected(403, "x")), "server rejected enrollment (status 403): x");
  EXPECT_EQ(error_display(EnrollmentError::keychain("the device session")),
            "could not store the device session in the Keychain");
  EXPECT_EQ(error_code_name(EnrollmentError::rejected(403, "x")), "rejected");
  PolicyView v{"d", std::string("warn"), std::string("usage"), std::nullopt, true, std::nullopt};
  EXPECT_EQ(serialize_policy_view(v),
            R"({"device_id":"d","enforcement_mode":"warn","collection_level":"usage","effective_level":null,)"
            R"("collection_enforced":true,"private_use_allowed":false})");
}

TEST(EnrollmentTypes, RequestBody) {
  EnrollmentRequest r{"th", "cv", std::string(64, 'a'), TARVIK_PLATFORM_WORD, false, Ownership::personal};
  auto plain = build_request_body(r, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 6u);
  EXPECT_EQ(base::dump_compact(*plain),
            R"({"code_verifier":"cv","ownership":"personal","platform":"linux","presence_protected":false,)"
            R"("public_key":")" + std::string(64, 'a') + R"(","token_hash":"th"})");
  base::Json identity = {{"platform", "windows"}, {"ownership", "corporate"}, {"hostname", "h"}, {"cpu_cores", 8}};
  auto merged = build_request_body(r, identity);
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["platform"], "linux");
  EXPECT_EQ((*merged)["ownership"], "personal");
  EXPECT_EQ((*merged)["hostname"], "h");
  EXPECT_EQ(merged->size(), 8u);
  EXPECT_FALSE(build_request_body(r, base::Json::array()));
}

}  // namespace
