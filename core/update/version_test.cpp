#include "core/update/version.h"

#include <gtest/gtest.h>

namespace update {
namespace {

SemVer v(std::string_view text) {
  auto p = parse_release_version(text);
  EXPECT_TRUE(p) << text;
  return p.value_or(SemVer{});
}

TEST(Semver, OrderTable) {
  struct Case {
    std::string_view a, b;
    int want;  // sign of compare(a, b)
  };
  const Case cases[] = {
      {"0.1.130", "0.1.129", 1},
      {"0.1.129", "0.1.129", 0},
      {"0.1.128", "0.1.129", -1},
      {"0.2.0", "0.1.999", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.10", "0.1.9", 1},  // numbers, not texts
      {"0.1.129-rc.1", "0.1.129", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      // Build metadata takes no part in the order.
      {"0.1.129+x", "0.1.129", 0},
      {"0.1.129+a", "0.1.129+b", 0},
      {"0.1.130+x", "0.1.129", 1},
  };
  for (const auto& c : cases) {
    const int got = compare(v(c.a), v(c.b));
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
    const int back = compare(v(c.b), v(c.a));
    EXPECT_EQ((back > 0) - (back < 0), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_FALSE(is_newer(v("0.1.129+x"), v("0.1.129")));
}

TEST(Semver, LeadingLettersAndPrintedForm) {
  struct Case {
    std::string_view text;
    std::optional<std::string> printed;
  };
  const Case cases[] = {
      {"v0.1.130", "0.1.130"},
      {"vvv0.1.130", "0.1.130"},
      {"0.1.130-rc.1+build.5", "0.1.130-rc.1+build.5"},
      {"V0.1.130", std::nullopt},  // only lower-case letters are dropped
      {"0.1", std::nullopt},
      {"01.1.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse_release_version(c.text);
    ASSERT_EQ(p.has_value(), c.printed.has_value()) << c.text;
    if (p) {
      EXPECT_EQ(to_text(*p), *c.printed);
    }
  }
}

}  // namespace
}  // namespace update
