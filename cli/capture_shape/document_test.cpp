#include "cli/capture_shape/document.h"

#include <gtest/gtest.h>

#include "cli/capture_shape/capture_shape_testing.h"
#include "cli/capture_shape/heads.h"

namespace capture_shape {
namespace {

using testing::compact;

TEST(WriteCaptureJson, WritesTheFiveKeysAndEachConnection) {
  CaptureShape empty{"linux x86_64", "2026-01-02", {}, std::nullopt};
  EXPECT_EQ(compact(write_capture_json(empty)),
            R"({"agent_version":null,"connections":[],"date":"2026-01-02","schema":"morvenet-capture-shape/2","system":"linux x86_64"})");

  CaptureShape run{"linux x86_64", "2026-01-02", {}, "2.1.0"};
  ConnectionShape refused;
  refused.target = "api.example.com:443";
  refused.outcome = ConnectionOutcome::client_rejected_certificate;
  ConnectionShape open;
  open.target = "api.example.com:443";
  open.client_alpn = {"h2", "http/1.1"};
  open.client_selected_alpn = "h2";
  open.upstream_alpn = "h2";
  open.exchanges.push_back(exchange_entry("GET", "/v1/models", {}, "", false));
  run.connections = {refused, open};
  const base::Json doc = write_capture_json(run);
  EXPECT_EQ(doc["agent_version"], "2.1.0");
  ASSERT_EQ(doc["connections"].size(), 2u);
  EXPECT_EQ(compact(doc["connections"][0]),
            R"({"client_alpn":[],"client_selected_alpn":null,"exchanges":[],"outcome":"client_rejected_certificate","target":"api.example.com:443","upstream_alpn":null})");
  EXPECT_EQ(compact(doc["connections"][1]["exchanges"][0]),
            R"({"request":{"headers":[],"method":"GET","path":"/v1/models","query":[]},"request_body":{"media_type":null,"size_bytes":0},"response":null,"response_body":null})");
  EXPECT_EQ(doc["connections"][1]["client_alpn"], base::Json::array({"h2", "http/1.1"}));
  // The record stays as it was for the summary.
  EXPECT_EQ(run.connections[1].exchanges.size(), 1u);
}

TEST(ConnectionOutcome, NamesRoundTrip) {
  for (std::uint8_t i = 0; i <= 5; ++i) {
    const auto o = static_cast<ConnectionOutcome>(i);
    EXPECT_EQ(outcome_from_name(outcome_name(o)), o);
  }
  EXPECT_EQ(outcome_from_name("bogus"), std::nullopt);
}

TEST(SystemWords, NameThisBuild) { EXPECT_EQ(system_words(), "linux x86_64"); }

}  // namespace
}  // namespace capture_shape
