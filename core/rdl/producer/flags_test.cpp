#include "core/rdl/producer/flags.h"

#include <gtest/gtest.h>

namespace {

using rdl::parse_rdl_flags;
using rdl::producer::source_enabled_by_flags;

struct Case {
  const char* flags_json;  // nullptr: the answer had no rdl_flags
  const char* collector;
  bool enabled;
};

TEST(SourceEnabledByFlags, TableOfCases) {
  const Case cases[] = {
      {nullptr, "otel.receiver", false},
      {"null", "queue", false},
      {"[true]", "queue", false},
      {"\"rdl_ingest\"", "queue", false},
      {R"({"rdl_ingest":true})", "otel.receiver", false},
      {R"({"rdl_ingest":true})", "hook.claude_code", false},
      {R"({"rdl_ingest":true})", "transcript.claude_code", false},
      {R"({"rdl_ingest":true})", "plugin.x", false},
      {R"({"rdl_ingest":true})", "extension.chrome", false},
      {R"({"rdl_ingest":true})", "connector.anthropic", false},
      {R"({"rdl_ingest":true})", "queue", true},
      {R"({"rdl_ingest":true})", "libproc", true},
      {R"({"rdl_ingest":true})", "quartz-session", true},
      {R"({"rdl_ingest":true,"otel":true})", "otel.receiver", true},
      {R"({"rdl_ingest":true,"otel":true})", "otel.codex", true},
      {R"({"rdl_ingest":true,"otel":true})", "otel", true},
      {R"({"rdl_ingest":true,"otel":true})", "hook.claude_code", false},
      {R"({"rdl_ingest":true,"hooks":1})", "hook.claude_code", false},
      {R"({"rdl_ingest":true,"hooks":true})", "hook.claude_code", true},
      {R"({"rdl_ingest":false,"otel":true})", "otel.receiver", false},
      {R"({"rdl_ingest":false,"otel":true})", "queue", false},
      {R"({"rdl_ingest":true,"vendor_anthropic":true})", "connector.anthropic", true},
      {R"({"rdl_ingest":true,"vendor_anthropic":true})", "connector.openai", false},
      {R"({"rdl_ingest":true,"vendor_":true})", "connector", true},
      {R"({"rdl_ingest":true,"vendor_anthropic":true})", "connector", false},
      {R"({"rdl_ingest":"yes","otel":true})", "otel.receiver", false},
      {R"({"rdl_ingest":true})", "OTEL.receiver", true},
      {R"({"rdl_ingest":true,"transcripts":true,"cloud_agents":true,"browser":true})", "plugin.x", true},
      {R"({"rdl_ingest":true,"transcripts":true,"cloud_agents":true,"browser":true})", "extension.x", true},
      {R"({"rdl_ingest":true,"transcripts":true})", "transcript.claude_code", true},
  };
  for (const auto& c : cases) {
    rdl::RdlFlags flags;
    if (c.flags_json) flags = parse_rdl_flags(base::Json::parse(c.flags_json));
    EXPECT_EQ(source_enabled_by_flags(flags, c.collector), c.enabled)
        << (c.flags_json ? c.flags_json : "(absent)") << " / " << c.collector;
  }
}

TEST(ParseRdlFlags, NonBooleanValuesAreFalse) {
  auto f = parse_rdl_flags(base::Json::parse(R"({"a":1,"b":"true","c":null,"d":[],"e":{},"f":true,"rdl_ingest":true})"));
  EXPECT_TRUE(f.rdl_ingest);
  ASSERT_EQ(f.flags.size(), 6u);
  EXPECT_TRUE(f.flags.at("f"));
  for (const char* k : {"a", "b", "c", "d", "e"}) EXPECT_FALSE(f.flags.at(k)) << k;
}

}  // namespace
