// The event contract's counting rule names the collectors that really build the events it
// ranks: every producer of an hourly usage event is ranked, the OpenTelemetry roll-up
// first, and the collectors whose model requests count alone for a tool are exactly the
// OpenTelemetry blocks of the mapping document, no other road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/rdl/contract.h"
#include "core/rdl/events/proxy_events.h"
#include "core/rdl/events/transcript_events.h"
#include "core/rdl/hourly/hourly.h"
#include "core/rdl/mapping_doc/mapping_doc.h"

namespace {

using base::Json;
namespace te = rdl::transcript_events;

const Json& counting() {
  static const Json rule = [] {
    auto doc = base::parse_strict(rdl::contract::document_text());
    EXPECT_TRUE(doc);
    return doc ? Json(doc->at("usageCounting")) : Json();
  }();
  return rule;
}

bool names(const std::string& entry, const std::string& collector) {
  if (entry.ends_with(".*")) return collector.starts_with(entry.substr(0, entry.size() - 1));
  return entry == collector;
}

// The position of the first entry of `list` that names the collector, or -1.
int rank(const Json& list, const std::string& collector) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (names(list.at(i).get<std::string>(), collector)) return static_cast<int>(i);
  return -1;
}

TEST(UsageCounting, HourlyPrecedenceRanksEveryHourlyBuilderOtelFirst) {
  const Json& precedence = counting().at("ai.usage.hourly").at("precedence");
  ASSERT_TRUE(precedence.is_array());
  EXPECT_EQ(rank(precedence, std::string(rdl::hourly::kCollector)), 0);
  for (te::UsageTool tool : {te::UsageTool::claude_code, te::UsageTool::codex, te::UsageTool::codex_cli, te::UsageTool::gemini}) {
    te::UsageBucket bucket;
    bucket.tool = tool;
    const rdl::RdlEvent ev = te::build_usage_hourly_events(bucket, "dev", {}, 0);
    EXPECT_EQ(ev.event_type, "ai.usage.hourly");
    EXPECT_GT(rank(precedence, ev.collector), 0) << ev.collector;
  }
}

TEST(UsageCounting, OnlyOtelCollectorsCountAloneForATool) {
  const Json& complete = counting().at("ai.model_request.completed").at("complete");
  ASSERT_TRUE(complete.is_array());
  std::vector<std::string> otel, others;
  const Json& doc = rdl::mapping::load_doc();
  for (const char* section : {"otel", "hooks", "transcripts"})
    for (const auto& [key, block] : doc.at(section).items())
      if (const std::string* c = base::find_string(block, "collector")) (std::string(section) == "otel" ? otel : others).push_back(*c);
  ASSERT_FALSE(otel.empty());
  for (const std::string& c : otel) EXPECT_GE(rank(complete, c), 0) << c;
  others.push_back("proxy.tarvik_cli");
  te::UsageBucket bucket;
  bucket.tool = te::UsageTool::gemini;
  others.push_back(te::build_usage_hourly_events(bucket, "dev", {}, 0).collector);
  for (const std::string& c : others) EXPECT_EQ(rank(complete, c), -1) << c;
  // The collector the proxy names for Gemini CLI is one that builds its model requests.
  EXPECT_EQ(std::string(rdl::proxy_events::kGeminiPreferredCollector), others.back());
}

}  // namespace
