#include "app/agent/config/config.h"

#include <gtest/gtest.h>

namespace app_config {
namespace {

TEST(Config, ReleaseAllowsOnlyItsHostsOverHttps) {
  const Config c = release();
  EXPECT_FALSE(c.development);
  EXPECT_TRUE(c.website_base.starts_with("https://") && c.website_base.ends_with("/"));
  EXPECT_TRUE(c.console_base.starts_with("https://") && c.console_base.ends_with("/"));
  EXPECT_EQ(c.console_address() + "/", c.console_base);
  struct Case {
    std::string url;
    bool control;
    bool functions;
  };
  const Case cases[] = {
      {"https://" + c.control_hosts[0], true, false},
      {"https://" + c.control_hosts[1] + "/path", true, false},
      {"https://" + c.functions_hosts[0], false, true},
      {"https://" + c.functions_hosts[1] + "/functions/v1", false, true},
      {"http://" + c.control_hosts[0], false, false},
      {"https://" + c.control_hosts[0] + ":8443", false, false},
      {"https://user@" + c.control_hosts[0], false, false},
      {"https://" + c.control_hosts[0] + ".evil.example", false, false},
      {"http://127.0.0.1:8080", false, false},
      {"https://localhost", false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(control_url::check(k.url, c.control_policy()).has_value(), k.control) << k.url;
    EXPECT_EQ(control_url::check(k.url, c.functions_policy()).has_value(), k.functions) << k.url;
  }
}

TEST(Config, DevelopmentAddsLoopbackOnly) {
  const Config c = development();
  EXPECT_TRUE(c.development);
  for (const char* url : {"http://127.0.0.1:8080", "http://localhost:1234/fn", "https://[::1]:9"}) {
    EXPECT_TRUE(control_url::check(url, c.control_policy()).has_value()) << url;
    EXPECT_TRUE(control_url::check(url, c.functions_policy()).has_value()) << url;
  }
  for (const char* url : {"http://10.0.0.1", "http://example.com", "ftp://127.0.0.1"}) {
    EXPECT_FALSE(control_url::check(url, c.control_policy()).has_value()) << url;
  }
  EXPECT_TRUE(control_url::check("https://" + c.control_hosts[0], c.control_policy()).has_value());
}

TEST(Config, DevelopmentEnrollsAtALoopbackControlPlaneNamedInTheEnvironment) {
  struct Case {
    const char* value;  // none: unset
    std::string taken;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"http://127.0.0.1:4100", "http://127.0.0.1:4100"},
      {"http://localhost:9", "http://localhost:9"},
      {"https://console.welvi.ai", ""},  // not loopback
      {"http://user@127.0.0.1:1", ""},
      {"", ""},
  };
  for (const Case& k : cases) {
    if (k.value) ::setenv("TARVIK_DEV_CONTROL_URL", k.value, 1);
    else ::unsetenv("TARVIK_DEV_CONTROL_URL");
    EXPECT_EQ(development().dev_enroll_url, k.taken) << (k.value ? k.value : "(unset)");
    EXPECT_EQ(release().dev_enroll_url, "") << "release never takes it";
  }
  ::unsetenv("TARVIK_DEV_CONTROL_URL");
}

}  // namespace
}  // namespace app_config
