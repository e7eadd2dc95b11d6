#include "cli/proxy/tls.h"

#include <gtest/gtest.h>

#include "cli/proxy/proxy_testing.h"

namespace proxy {
namespace {

using testing::TestCa;

TEST(LeafTlsServerConfig, RefusalsAndTheirTexts) {
  TestCa ca;
  const auto leaf = ca.leaf({"api.test"});
  const auto other = ca.leaf({"other.test"});
  struct Case {
    std::string cert;
    std::string key;
    std::string error;  // empty: accepted; a text ending in ':' is a prefix
  };
  const Case cases[] = {
      {leaf.cert_pem, leaf.key_pem, ""},
      {leaf.cert_pem + ca.cert_pem(), leaf.key_pem, ""},
      {leaf.key_pem, leaf.key_pem, "the leaf has no certificate"},
      {"", leaf.key_pem, "the leaf has no certificate"},
      {"-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n", leaf.key_pem,
       "the leaf certificate cannot be read"},
      {leaf.cert_pem, "", "the leaf key cannot be read"},
      {leaf.cert_pem, leaf.cert_pem, "the leaf key cannot be read"},
      {leaf.cert_pem, other.key_pem, "the leaf cannot be used:"},
  };
  for (const auto& c : cases) {
    auto config = leaf_tls_server_config({c.cert, c.key});
    if (c.error.empty()) {
      EXPECT_TRUE(config) << (config ? "" : config.error().message);
    } else if (c.error.back() == ':') {
      ASSERT_FALSE(config);
      EXPECT_TRUE(config.error().message.starts_with(c.error + " ")) << config.error().message;
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().message, c.error);
    }
  }
}

TEST(UpstreamTlsConfig, ExtraRootsFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("proxy-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TestCa ca;
  testing::write_text(dir / "roots.pem", ca.cert_pem());
  testing::write_text(dir / "empty.pem", "no certificate here\n");
  testing::write_text(dir / "bad.pem", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n");
  struct Case {
    std::optional<std::filesystem::path> roots;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {dir / "roots.pem", ""},
      {dir / "missing.pem", "the upstream roots cannot be read"},
      {dir / "empty.pem", "the upstream roots hold no certificate"},
      {dir / "bad.pem", "the upstream roots cannot be used: the file is not readable PEM"},
  };
  for (const auto& c : cases) {
    auto config = upstream_tls_config(c.roots);
    if (c.error.empty()) {
      ASSERT_TRUE(config) << config.error().message;
      EXPECT_EQ(SSL_CTX_get_verify_mode((*config)->native_handle()), SSL_VERIFY_PEER);
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().message, c.error);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace proxy
