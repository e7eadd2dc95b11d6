#include "core/identity_checks/identity_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/identity_checks/control_url.h"

namespace {

using device_state::validate_display_text;
using device_state::validate_email;
using device_state::validate_locale;
using device_state::validate_uuid;
using std::optional;
using std::string;

TEST(ValidateUuid, AcceptsEitherCaseTrimmedAndRefusesOtherShapes) {
  EXPECT_EQ(validate_uuid(string(" \u00a00A1B2C3D-ABCD-4000-8000-00000000000F\t")),
            "0a1b2c3d-abcd-4000-8000-00000000000f");
  for (const char* bad : {"{0a1b2c3d-abcd-4000-8000-00000000000f}", "0a1b2c3dabcd40008000000000000000",
                          "0a1b2c3d-abcd-4000-8000-0000-00000000", "0a1b2c3d-abcd-4000-8000-00000000000g",
                          "0a1b2c3d-abcd-4000-8000-00000000000", "0a1b2c3d-abcd-4000-80000-0000000000f",
                          "-0a1b2c3d-abcd-4000-8000-00000000000f", "", "urn:uuid:0a1b2c3d-abcd-4000-8000-00000000000f"})
    EXPECT_EQ(validate_uuid(string(bad)), std::nullopt) << bad;
  EXPECT_EQ(validate_uuid(std::nullopt), std::nullopt);
}

TEST(ValidateDisplayText, LengthControlsAndTrimming) {
  string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "\u00e4";  // 200 characters, 400 bytes
  EXPECT_EQ(validate_display_text(two_hundred), two_hundred);
  EXPECT_EQ(validate_display_text(two_hundred + "a"), std::nullopt);
  EXPECT_EQ(validate_display_text(string("   ")), std::nullopt);
  EXPECT_EQ(validate_display_text(string("a\tb")), std::nullopt);
  EXPECT_EQ(validate_display_text(string("a\nb")), std::nullopt);
  EXPECT_EQ(validate_display_text(string("a\u0085b")), std::nullopt);  // C1 control
  EXPECT_EQ(validate_display_text(string("  Acme GmbH \u3000")), "Acme GmbH");
  EXPECT_EQ(validate_display_text(string("\xff")), std::nullopt);
}

TEST(ValidateEmail, Cases) {
  struct Case {
    const char* in;
    optional<string> out;
  } cases[] = {
      {"  Ann.Lee@Example.COM ", "Ann.Lee@Example.COM"},
      {"a@b.", "a@b."},
      {"a@.b", "a@.b"},
      {"ann lee@example.com", std::nullopt},
      {"@example.com", std::nullopt},
      {"ann@example", std::nullopt},
      {"ann@ex@ample.com", std::nullopt},
      {"ann\u00a0x@example.com", std::nullopt},
      {"ann.example.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_email(string(c.in)), c.out) << c.in;
}

TEST(ValidateLocale, OnlyEnAndDe) {
  EXPECT_EQ(validate_locale(string(" en ")), "en");
  EXPECT_EQ(validate_locale(string("de")), "de");
  for (const char* bad : {"EN", "en-US", "fr", ""}) EXPECT_EQ(validate_locale(string(bad)), std::nullopt) << bad;
}

TEST(ParseRole, Values) {
  using identity::UserRole;
  const base::Json null_value = nullptr, admin = "admin", member = "member", upper = "Admin", number = 1;
  EXPECT_EQ(identity::parse_role(UserRole::admin, nullptr), UserRole::admin);
  EXPECT_EQ(identity::parse_role(UserRole::admin, &null_value), UserRole::unknown);
  EXPECT_EQ(identity::parse_role(UserRole::unknown, &admin), UserRole::admin);
  EXPECT_EQ(identity::parse_role(UserRole::unknown, &member), UserRole::member);
  EXPECT_EQ(identity::parse_role(UserRole::member, &upper), UserRole::unknown);
  EXPECT_EQ(identity::parse_role(UserRole::member, &number), UserRole::unknown);
}

TEST(ControlUrl, OnlyKnownHttpsHostsAndLoopbackInDevelopment) {
  control_url::Policy prod{{"fn.example.com"}, false};
  control_url::Policy dev{{"fn.example.com"}, true};
  struct Case {
    const char* url;
    bool prod_ok, dev_ok;
  } cases[] = {
      {"https://fn.example.com/functions/v1", true, true},
      {"HTTPS://FN.Example.com", true, true},
      {"http://fn.example.com/functions/v1", false, false},
      {"https://fn.example.com:8443/x", false, false},
      {"https://user@fn.example.com/x", false, false},
      {"https://fn.example.com.evil.net/x", false, false},
      {"https://evil.net/fn.example.com", false, false},
      {"http://127.0.0.1:8080/functions/v1", false, true},
      {"http://localhost:1/x", false, true},
      {"http://[::1]:9/x", false, true},
      {"http://127.0.0.1.evil.net/x", false, false},
      {"http://128.0.0.1/x", false, false},
      {"ftp://fn.example.com", false, false},
      {"https://", false, false},
      {"https://fn.example.com\\@evil.net", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control_url::check(c.url, prod).has_value(), c.prod_ok) << c.url;
    EXPECT_EQ(control_url::check(c.url, dev).has_value(), c.dev_ok) << c.url;
  }
  EXPECT_EQ(control_url::check("http://evil", prod).error().message, "not a control-plane URL of this build");
  const char* dev_env = std::getenv("TARVIK_DEVELOPMENT");
  const std::optional<std::string> saved = dev_env ? std::optional<std::string>(dev_env) : std::nullopt;
  ::setenv("TARVIK_DEVELOPMENT", "1", 1);
  const control_url::Policy built = control_url::build_policy({"FN.Example.com"});
  EXPECT_EQ(built.https_hosts, std::vector<std::string>{"fn.example.com"});
  EXPECT_TRUE(built.allow_loopback);
  ::setenv("TARVIK_DEVELOPMENT", "yes", 1);
  EXPECT_FALSE(control_url::build_policy({}).allow_loopback);
  if (saved) ::setenv("TARVIK_DEVELOPMENT", saved->c_str(), 1);
  else ::unsetenv("TARVIK_DEVELOPMENT");
}

}  // namespace
