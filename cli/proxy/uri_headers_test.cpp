#include "cli/proxy/uri_headers.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

namespace http = boost::beast::http;

TEST(RequestTargets, PathOriginFormAndUpstreamUri) {
  struct Case {
    std::string target;
    std::string path;
    std::string origin;
    std::string upstream;  // for host api.test, port 443
  };
  const Case cases[] = {
      {"/v1/messages?beta=true", "/v1/messages", "/v1/messages?beta=true", "https://api.test/v1/messages?beta=true"},
      {"/", "/", "/", "https://api.test/"},
      {"https://api.test/v1/x?q=1", "/v1/x", "/v1/x?q=1", "https://api.test/v1/x?q=1"},
      {"https://api.test", "/", "/", "https://api.test/"},
      {"https://api.test?q", "/", "/?q", "https://api.test/?q"},
      {"api.test:443", "", "/", "https://api.test/"},
      {"*", "*", "*", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_path(c.target), c.path) << c.target;
    EXPECT_EQ(clone_uri(c.target), c.origin) << c.target;
    auto uri = upstream_uri("api.test", 443, c.target);
    if (c.upstream.empty()) {
      EXPECT_FALSE(uri) << c.target;
    } else {
      ASSERT_TRUE(uri) << c.target;
      EXPECT_EQ(*uri, c.upstream);
    }
  }
}

TEST(RequestTargets, UpstreamAuthority) {
  EXPECT_EQ(upstream_uri("api.test", 8443, "/a").value(), "https://api.test:8443/a");
  EXPECT_EQ(upstream_uri("::1", 443, "/a").value(), "https://[::1]/a");
  EXPECT_EQ(upstream_uri("::1", 8443, "/a").value(), "https://[::1]:8443/a");
  EXPECT_FALSE(upstream_uri("a b", 443, "/a"));
  EXPECT_FALSE(upstream_uri("api.test", 443, "/a b"));
}

std::vector<std::string> names(const http::fields& f) {
  std::vector<std::string> out;
  for (const auto& h : f) out.emplace_back(h.name_string());
  return out;
}

TEST(StripHopByHopHeaders, ConnectionNamesAndFixedList) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> in;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{{"Host", "a"}, {"Connection", "keep-alive, X-Other"}, {"X-Other", "1"}, {"X-Keep", "2"}}, {"Host", "X-Keep"}},
      {{{"Connection", "x-a"}, {"connection", "X-B ,\tx-c"}, {"X-A", "1"}, {"X-B", "1"}, {"X-C", "1"}, {"X-D", "1"}},
       {"X-D"}},
      // A value with a byte outside visible text names nothing.
      {{{"Connection", "x-a\x01"}, {"X-A", "1"}}, {"X-A"}},
      // A piece that is no header name is skipped; the others still count.
      {{{"Connection", "bad name, x-a"}, {"X-A", "1"}, {"bad", "1"}}, {"bad"}},
      {{{"Keep-Alive", "1"}, {"Proxy-Connection", "1"}, {"Proxy-Authenticate", "1"}, {"Proxy-Authorization", "1"},
        {"TE", "trailers"}, {"Trailer", "x"}, {"Upgrade", "h2c"}, {"Transfer-Encoding", "chunked"}, {"Host", "a"}},
       {"Transfer-Encoding", "Host"}},
      // Framing headers stay even when a Connection value names them.
      {{{"Connection", "transfer-encoding, content-length"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "1"}},
       {"Transfer-Encoding", "Content-Length"}},
  };
  for (const auto& c : cases) {
    http::fields f;
    for (const auto& [n, v] : c.in) f.insert(n, v);
    strip_hop_by_hop_headers(f);
    EXPECT_EQ(names(f), c.kept);
  }
}

}  // namespace
}  // namespace proxy
