#include "cli/proxy/connect.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

using Kind = ConnectLine::Kind;

TEST(ParseConnectLine, RequestLines) {
  struct Case {
    std::string head;
    Kind kind;
    std::string target;
  };
  const Case cases[] = {
      {"CONNECT api.test:443 HTTP/1.1\r\n\r\n", Kind::connect, "api.test:443"},
      {"CONNECT api.test:443 HTTP/1.1\n\n", Kind::connect, "api.test:443"},
      {"CONNECT api.test:443 HTTP/1.0\r\nHost: x\r\n\r\n", Kind::connect, "api.test:443"},
      {"CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", Kind::connect, "[::1]:8443"},
      {"CONNECT a:0 HTTP/1.1\r\n\r\n", Kind::connect, "a:0"},  // the target is checked later
      {"connect api.test:443 HTTP/1.1\r\n\r\n", Kind::not_connect, ""},
      {"GET / HTTP/1.1\r\n\r\n", Kind::not_connect, ""},
      {"GET / HTTP/2.0\r\n\r\n", Kind::malformed, ""},
      {"CONNECT api.test:443\r\n\r\n", Kind::malformed, ""},
      {"CONNECT  api.test:443 HTTP/1.1\r\n\r\n", Kind::malformed, ""},
      {"CONNECT api.test:443 HTTP/1.1 \r\n\r\n", Kind::malformed, ""},
      // The version is only checked for its "HTTP/1." beginning and its length.
      {"CONNECT api.test:443 HTTP/1.\r\n\r\n", Kind::connect, "api.test:443"},
      {"CONNECT api.test:443 HTTP/1.1\r\r\n\r\n", Kind::connect, "api.test:443"},
      {"CONNECT api.test:443 HTTP/1\r\n\r\n", Kind::malformed, ""},
      {"CONNECT \xff:443 HTTP/1.1\r\n\r\n", Kind::malformed, ""},
      {" CONNECT x:1 HTTP/1.1\r\n\r\n", Kind::malformed, ""},
      {"", Kind::malformed, ""},
  };
  for (const auto& c : cases) {
    const ConnectLine line = parse_connect_line(c.head);
    EXPECT_EQ(line.kind, c.kind) << c.head;
    EXPECT_EQ(line.target, c.target) << c.head;
  }
}

TEST(FindHeadEnd, EmptyLineForms) {
  struct Case {
    std::string text;
    std::size_t previous;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"CONNECT a:1 HTTP/1.1\r\n\r\nrest", 0, 24},
      {"CONNECT a:1 HTTP/1.1\n\nrest", 0, 22},
      {"CONNECT a:1 HTTP/1.1\n\r\nrest", 0, 23},
      {"CONNECT a:1 HTTP/1.1\r\n", 0, std::nullopt},
      {"CONNECT a:1 HTTP/1.1\r\n\r\n", 22, 24},  // the end straddles two reads
      {"CONNECT a:1 HTTP/1.1\r\n\r\n", 23, 24},
      {"\r\n\r\n", 0, 4},
      {"a\r\r\n", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_head_end(c.text, c.previous), c.end) << c.text;
}

TEST(SplitHostPort, Targets) {
  using Split = std::optional<std::pair<std::string, std::uint16_t>>;
  struct Case {
    std::string target;
    Split split;
  };
  const Case cases[] = {
      {"api.test:443", Split{{"api.test", 443}}},
      {"API.Test:443", Split{{"API.Test", 443}}},
      {"api.test:0443", Split{{"api.test", 443}}},
      {"[::1]:8443", Split{{"::1", 8443}}},
      {"::1:8443", Split{{"::1", 8443}}},
      {"10.0.0.1:65535", Split{{"10.0.0.1", 65535}}},
      {"a b:1", Split{{"a b", 1}}},
      {"api.test", std::nullopt},
      {"api.test:", std::nullopt},
      {"api.test:0", std::nullopt},
      {"api.test:000", std::nullopt},
      {"api.test:65536", std::nullopt},
      {"api.test:4x3", std::nullopt},
      {"api.test:+443", std::nullopt},
      {":443", std::nullopt},
      {"[]:443", std::nullopt},
      {"a/b:443", std::nullopt},
      {"a\x7f:443", std::nullopt},
      {"a\tb:443", std::nullopt},
      {"a:00000000000000000443", Split{{"a", 443}}},
      {"a:99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_host_port(c.target), c.split) << c.target;
}

TEST(IsIntercepted, ExactEntriesAfterLowerCasing) {
  const std::vector<std::string> hosts = {"api.test:443", "Upper.test:443"};
  struct Case {
    std::string target;
    bool intercepted;
  };
  const Case cases[] = {
      {"api.test:443", true},     {"API.TEST:443", true},  {"api.test:8443", false},
      {"api.test", false},        {"x.api.test:443", false}, {"upper.test:443", false},
      {"Upper.test:443", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_intercepted(hosts, c.target), c.intercepted) << c.target;
}

TEST(InterceptHostNames, FirstAppearanceOfEachSplittingEntry) {
  EXPECT_EQ(intercept_host_names({"api.test:443", "api.test:8443", "*.bad:443", "other.test:443", "UP.test:443"}),
            (std::vector<std::string>{"api.test", "other.test"}));
}

}  // namespace
}  // namespace proxy
