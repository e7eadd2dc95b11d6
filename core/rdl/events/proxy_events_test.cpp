#include "core/rdl/events/proxy_events.h"

#include <set>

#include <gtest/gtest.h>

namespace rdl::proxy_events {
namespace {

using base::Json;

Json parse(std::string_view text) { return *base::parse_strict(text); }

std::optional<RdlEvent> build(std::string_view record) { return build_model_request_event(parse(record), 1000); }

std::string attrs(const RdlEvent& ev) { return base::dump_compact(Json(ev.attributes)); }

TEST(ProxyEvents, StatusDecidesCompletedOrFailed) {
  const std::string base = R"("kind":"model_request","agent":"codex","response_id":"r1","input_tokens":1,"output_tokens":2)";
  struct Case {
    const char* status;
    const char* want;  // event type, or nullptr for no event
  } cases[] = {{"199", "ai.model_request.failed"}, {"200", "ai.model_request.completed"},
               {"299", "ai.model_request.completed"}, {"300", "ai.model_request.failed"},
               {"200.0", nullptr}, {R"("200")", nullptr}, {"-200", nullptr}, {"null", nullptr}};
  for (const auto& c : cases) {
    auto ev = build("{" + base + R"(,"status":)" + c.status + "}");
    if (!c.want) {
      EXPECT_FALSE(ev) << c.status;
      continue;
    }
    ASSERT_TRUE(ev) << c.status;
    EXPECT_EQ(ev->event_type, c.want) << c.status;
  }
  EXPECT_FALSE(build("{" + base + "}"));
}

TEST(ProxyEvents, FailedRequests) {
  auto ev = build(R"({"kind":"model_request","agent":"claude","request_id":"q","status":503,"input_tokens":5,
                      "output_tokens":6})");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->collector, "proxy.tarvik_cli");
  EXPECT_EQ(ev->quality.exactness, Exactness::partial);
  EXPECT_EQ(attrs(*ev), R"({"error.type":"http_503","gen_ai.provider.name":"anthropic","gen_ai.response.id":"q",)"
                        R"("http.response.status_code":503,"morvenet.request.status":"failed"})");
  // A failed request needs no usage.
  EXPECT_TRUE(build(R"({"kind":"model_request","agent":"codex","response_id":"r","status":500})"));
}

TEST(ProxyEvents, IdentityAndAgents) {
  auto ev = build(R"({"kind":"model_request","agent":"claude","response_id":")" + std::string(129, 'x') +
                  R"(","request_id":"0123456789","status":200,"input_tokens":1,"output_tokens":1})");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->dedupe_key, "0123456789");
  EXPECT_EQ(ev->tool_slug, "claude-code");
  EXPECT_EQ(ev->provider, "anthropic");
  EXPECT_FALSE(build(R"({"kind":"model_request","agent":"claude","response_id":"","status":200,"input_tokens":1,
                         "output_tokens":1})"));
  for (const char* agent : {"copilot", "cursor", "Claude"})
    EXPECT_FALSE(build(std::string(R"({"kind":"model_request","response_id":"r","status":200,"input_tokens":1,
                         "output_tokens":1,"agent":")") + agent + "\"}"))
        << agent;
  EXPECT_FALSE(build(R"({"kind":"tools_list","agent":"codex","response_id":"r","status":200})"));

  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto cur = build(R"({"kind":"model_request","agent":"cursor-agent","response_id":"same","status":200,
                         "input_tokens":1,"output_tokens":1})");
    ASSERT_TRUE(cur);
    ids.insert(*cur->dedupe_key);
    EXPECT_EQ(cur->dedupe_key->size(), 36u);
    EXPECT_EQ((*cur->dedupe_key)[14], '7');
    EXPECT_EQ(cur->quality.exactness, Exactness::partial);
    EXPECT_EQ(cur->tool_slug, "cursor-cli");
    EXPECT_EQ(attrs(*cur), R"({"gen_ai.operation.name":"invoke_agent","gen_ai.provider.name":"cursor",)"
                           R"("http.response.status_code":200,"morvenet.request.status":"succeeded"})");
  }
  EXPECT_EQ(ids.size(), 3u);
  auto fixed = build_model_request_event(parse(R"({"kind":"model_request","agent":"cursor-agent","status":200})"), 1,
                                         [] { return std::string("id-1"); });
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->dedupe_key, "id-1");
}

TEST(ProxyEvents, OptionalAttributes) {
  auto ev = build(R"({"kind":"model_request","agent":"codex","response_id":"r","status":200,"input_tokens":1,
      "output_tokens":2,"host":"api.openai.com","port":443,"path":"/v1/messages?beta=true","duration_ms":900,
      "ttft_ms":1500,"request_bytes":10,"response_bytes":20,"rate_limit_remaining":99,"model":"gpt-5",
      "service_tier":"default","speed":"fast","inference_geo":"us"})");
  ASSERT_TRUE(ev);
  EXPECT_EQ(attrs(*ev),
            R"({"gen_ai.operation.name":"chat","gen_ai.provider.name":"openai","gen_ai.response.id":"r",)"
            R"("gen_ai.response.model":"gpt-5","gen_ai.response.time_to_first_chunk":1.5,"gen_ai.usage.input_tokens":1,)"
            R"("gen_ai.usage.output_tokens":2,"http.request.body.size":10,"http.response.body.size":20,)"
            R"("http.response.status_code":200,"morvenet.request.inference_geo":"us",)"
            R"("morvenet.request.rate_limit_remaining":99,"morvenet.request.service_tier":"default",)"
            R"("morvenet.request.speed":"fast","morvenet.request.status":"succeeded",)"
            R"("morvenet.timing.duration_ms":900,"server.address":"api.openai.com","server.port":443,)"
            R"("url.path":"/v1/messages"})");
  EXPECT_EQ(ev->model, "gpt-5");
  EXPECT_EQ(ev->quality.exactness, Exactness::exact);

  ev = build(R"({"kind":"model_request","agent":"codex","response_id":"r","status":200,"input_tokens":1,
      "output_tokens":2,"host":")" + std::string(254, 'h') + R"(","port":65536,"path":"?q","ttft_ms":0,"model":")" +
             std::string(129, 'm') + R"(","duration_ms":1.5})");
  ASSERT_TRUE(ev);
  for (const char* key : {"server.address", "server.port", "url.path", "gen_ai.response.time_to_first_chunk",
                          "gen_ai.response.model", "morvenet.timing.duration_ms"})
    EXPECT_FALSE(ev->attributes.contains(key)) << key;
  EXPECT_FALSE(ev->model);
  ev = build(R"({"kind":"model_request","agent":"codex","response_id":"r","status":200,"input_tokens":1,
      "output_tokens":2,"path":"/a#frag"})");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->attributes.at("url.path"), "/a");
}

TEST(ProxyEvents, TokenSchemes) {
  auto claude = build(R"({"kind":"model_request","agent":"claude","response_id":"r","status":200,"input_tokens":10,
      "output_tokens":5,"cache_read_tokens":100,"cache_write_tokens":null})");
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->attributes.at("gen_ai.usage.input_tokens"), 110);
  EXPECT_EQ(claude->attributes.at("gen_ai.usage.output_tokens"), 5);
  EXPECT_EQ(claude->attributes.at("gen_ai.usage.cache_read.input_tokens"), 100);
  EXPECT_EQ(claude->attributes.at("gen_ai.usage.cache_write.input_tokens"), 0);
  EXPECT_EQ(claude->attributes.at("gen_ai.operation.name"), "chat");
  auto no_cache = build(R"({"kind":"model_request","agent":"claude","response_id":"r","status":200,"input_tokens":10,
      "output_tokens":5})");
  ASSERT_TRUE(no_cache);
  EXPECT_FALSE(no_cache->attributes.contains("gen_ai.usage.cache_read.input_tokens"));

  auto gemini = build(R"({"kind":"model_request","agent":"gemini","response_id":"r","status":200,"input_tokens":3,
      "output_tokens":5,"reasoning_tokens":7,"cache_read_tokens":1,"tool_tokens":2})");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->attributes.at("gen_ai.usage.output_tokens"), 12);
  EXPECT_EQ(gemini->attributes.at("gen_ai.usage.reasoning.output_tokens"), 7);
  EXPECT_EQ(gemini->attributes.at("morvenet.usage.tool_tokens"), 2);
  EXPECT_EQ(gemini->attributes.at("gen_ai.operation.name"), "generate_content");
  gemini = build(R"({"kind":"model_request","agent":"gemini","response_id":"r","status":200,"input_tokens":3,
      "output_tokens":5})");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->attributes.at("gen_ai.usage.output_tokens"), 5);
  EXPECT_FALSE(gemini->attributes.contains("gen_ai.usage.reasoning.output_tokens"));
  EXPECT_FALSE(build(R"({"kind":"model_request","agent":"gemini","response_id":"r","status":200,"input_tokens":3,
      "output_tokens":9223372036854775807,"reasoning_tokens":1})"));

  auto codex = build(R"({"kind":"model_request","agent":"codex","response_id":"r","status":200,"input_tokens":3,
      "output_tokens":4,"cache_read_tokens":2,"reasoning_tokens":1})");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->attributes.at("gen_ai.usage.input_tokens"), 3);
  EXPECT_EQ(codex->attributes.at("gen_ai.usage.cache_read.input_tokens"), 2);
  EXPECT_EQ(codex->attributes.at("gen_ai.usage.reasoning.output_tokens"), 1);
  EXPECT_FALSE(build(R"({"kind":"model_request","agent":"codex","response_id":"r","status":200,"input_tokens":3})"));
  auto failed = build(R"({"kind":"model_request","agent":"codex","response_id":"r","status":500,"input_tokens":3})");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->attributes.contains("gen_ai.usage.input_tokens"));
}

TEST(ProxyEvents, Helpers) {
  EXPECT_EQ(non_negative_int(parse(R"({"a":9223372036854775807})"), "a"), INT64_MAX);
  EXPECT_FALSE(non_negative_int(parse(R"({"a":9223372036854775808})"), "a"));
  EXPECT_FALSE(non_negative_int(parse(R"({"a":1e2})"), "a"));
  EXPECT_EQ(non_negative_int(parse(R"({"a":0})"), "a"), 0);
  EXPECT_EQ(record_id(parse(R"({"response_id":7,"request_id":"q"})")), "q");
  EXPECT_FALSE(record_id(parse("{}")));
  EXPECT_FALSE(agent_tool_provider("copilot"));
}

}  // namespace
}  // namespace rdl::proxy_events
