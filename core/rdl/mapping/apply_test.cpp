#include "core/rdl/mapping/apply.h"

#include <gtest/gtest.h>

#include "core/rdl/mapping/test_fixtures.h"

namespace rdl::mapping {
namespace {

using base::Json;
using testing::fixture_contract;

Json parse(std::string_view text) { return *base::parse_strict(text); }

const Json& doc() {
  static const Json d = parse(R"({"valueMaps":{
      "bool_success_type":{"true":"ai.tool_call.completed","false":"ai.tool_call.failed","default":"ai.tool_call.completed"},
      "no_default":{"x":"ai.tool_call.completed"},
      "null_entry":{"x":null,"default":"ai.tool_call.completed"},
      "numeric":{"default":3}}})");
  return d;
}

const contract::ContractIndex& contract_index() {
  static const contract::ContractIndex c = fixture_contract(
      {"ai.tool_call.completed", "ai.tool_call.failed", "ai.model_request.completed", "ai.session.started"},
      {{"gen_ai.tool.name", "string"},
       {"gen_ai.tool.call.id", "string"},
       {"gen_ai.response.model", "string"},
       {"morvenet.count", "integer", 0.0},
       {"morvenet.ratio", "number"},
       {"morvenet.flag", "boolean"},
       {"morvenet.text", "string"},
       {"morvenet.list", "array"},
       {"morvenet.obj", "object"},
       {"morvenet.any", "custom"},
       {"morvenet.kind", "string", std::nullopt, std::vector<Json>{"a", "b"}},
       {"morvenet.timing.duration_ms", "integer", 0.0},
       {"gen_ai.usage.input_tokens", "integer", 0.0},
       {"gen_ai.usage.output_tokens", "integer", 0.0}});
  return c;
}

const Json kBlock = parse(R"({"runtime":"claude-code","collector":"hook.claude_code"})");

std::optional<MappedEvent> apply(const Json& rule, const Json& record, MappingState& state,
                                 const RecordDefaults& defaults = {}, std::int64_t now = 5000) {
  return apply_rule(Engine{doc(), contract_index()}, kBlock, rule, record, defaults, state, "d", now);
}

std::optional<MappedEvent> apply(std::string_view rule, std::string_view record) {
  MappingState state;
  return apply(parse(rule), parse(record), state);
}

TEST(ApplyRule, EventTypeByValueMap) {
  const char* rule = R"({"event_type":{"by":"success","map":"bool_success_type"},"attributes":{}})";
  struct Case {
    const char* record;
    const char* want;
  } cases[] = {{R"({"success":false})", "ai.tool_call.failed"},
               {R"({"success":"false"})", "ai.tool_call.failed"},
               {R"({"success":true})", "ai.tool_call.completed"},
               {R"({})", "ai.tool_call.completed"}};
  for (const auto& c : cases) {
    auto ev = apply(rule, c.record);
    ASSERT_TRUE(ev) << c.record;
    EXPECT_EQ(ev->event.event_type, c.want) << c.record;
  }
  EXPECT_FALSE(apply(R"({"event_type":{"by":"v","map":"no_default"},"attributes":{}})", R"({"v":"y"})"));
  EXPECT_FALSE(apply(R"({"event_type":{"by":"v","map":"no_default"},"attributes":{}})", R"({})"));
  EXPECT_FALSE(apply(R"({"event_type":{"by":"v","map":"null_entry"},"attributes":{}})", R"({"v":"x"})"));
  EXPECT_FALSE(apply(R"({"event_type":{"by":"v","map":"numeric"},"attributes":{}})", R"({})"));
  EXPECT_FALSE(apply(R"({"event_type":{"by":1,"map":"bool_success_type"},"attributes":{}})", R"({})"));
  EXPECT_FALSE(apply(R"({"event_type":7,"attributes":{}})", R"({})"));
  EXPECT_FALSE(apply(R"({"attributes":{}})", R"({})"));
}

TEST(ApplyRule, RefusesUnknownTypesAndMalformedRules) {
  EXPECT_FALSE(apply(R"({"event_type":"ai.not.registered","attributes":{"gen_ai.tool.name":{"const":"Bash"}}})", "{}"));
  EXPECT_FALSE(apply(R"({"event_type":"ai.tool_call.completed","attributes":[]})", "{}"));
  EXPECT_FALSE(apply(R"({"event_type":"ai.tool_call.completed"})", "{}"));
  MappingState state;
  const Json rule = parse(R"({"event_type":"ai.tool_call.completed","attributes":{}})");
  EXPECT_FALSE(apply_rule(Engine{doc(), contract_index()}, parse(R"({"collector":"c"})"), rule, parse("{}"), {}, state,
                          "d", 0));
  EXPECT_FALSE(apply_rule(Engine{doc(), contract_index()}, parse(R"({"runtime":"r","collector":1})"), rule, parse("{}"),
                          {}, state, "d", 0));
}

TEST(ApplyRule, AttributesAreCoercedToTheirContractTypes) {
  const char* rule = R"({"event_type":"ai.tool_call.completed","attributes":{
      "morvenet.count":"c","morvenet.ratio":"r","morvenet.flag":"f","morvenet.text":"t","morvenet.list":"l",
      "morvenet.obj":"o","morvenet.any":"a","morvenet.kind":"k","unknown.key":{"const":1}}})";
  struct Case {
    const char* record;
    const char* want_attrs;
  } cases[] = {
      {R"({"c":"12"})", R"({"morvenet.count":12})"},
      {R"({"c":"12.5"})", "{}"},
      {R"({"c":"-3"})", "{}"},
      {R"({"c":3.0})", R"({"morvenet.count":3})"},
      {R"({"c":" 7 "})", R"({"morvenet.count":7})"},
      {R"({"c":""})", "{}"},
      {R"({"c":true})", "{}"},
      {R"({"c":18446744073709551615})", R"({"morvenet.count":18446744073709551615})"},
      {R"({"r":"2.5"})", R"({"morvenet.ratio":2.5})"},
      {R"({"r":"4"})", R"({"morvenet.ratio":4})"},
      {R"({"r":"1e999"})", "{}"},
      {R"({"r":[1]})", "{}"},
      {R"({"f":"true"})", R"({"morvenet.flag":true})"},
      {R"({"f":"True"})", "{}"},
      {R"({"f":1})", "{}"},
      {R"({"t":200})", R"({"morvenet.text":"200"})"},
      {R"({"t":1.5})", R"({"morvenet.text":"1.5"})"},
      {R"({"t":true})", "{}"},
      {R"({"t":null})", "{}"},
      {R"({"l":[1],"o":{"a":1}})", R"({"morvenet.list":[1],"morvenet.obj":{"a":1}})"},
      {R"({"l":{},"o":[]})", "{}"},
      {R"({"a":[true]})", R"({"morvenet.any":[true]})"},
      {R"({"k":"a"})", R"({"morvenet.kind":"a"})"},
      {R"({"k":"c"})", "{}"},
  };
  for (const auto& c : cases) {
    auto ev = apply(rule, c.record);
    ASSERT_TRUE(ev) << c.record;
    EXPECT_EQ(base::dump_compact(Json(ev->event.attributes)), c.want_attrs) << c.record;
  }
}

TEST(ApplyRule, EnvelopeFieldsDefaultsAndToolMemory) {
  const Json rule = parse(R"({"event_type":"ai.tool_call.completed","exactness":"partial",
      "envelope":{"session_id":"sid","turn_id":{"const":""},"tool_slug":{"const":"claude-code"},
                  "provider":{"const":"anthropic"},"span_id":{"const":"rule-span"},"other":{"const":"ignored"}},
      "attributes":{"gen_ai.tool.name":"name","gen_ai.tool.call.id":"id","gen_ai.response.model":{"const":"m1"}}})");
  MappingState state;
  RecordDefaults defaults;
  defaults.occurred_at_ms = 1234;
  defaults.trace_id = "t";
  defaults.span_id = "s";
  defaults.parent_span_id = "p";
  defaults.user_email = "Ann@Example.COM.";
  auto ev = apply(rule, parse(R"({"sid":42,"name":"Bash","id":"call_1"})"), state, defaults);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->runtime, "claude-code");
  const RdlEvent& e = ev->event;
  EXPECT_EQ(e.collector, "hook.claude_code");
  EXPECT_EQ(e.surface, Surface::desktop);
  EXPECT_EQ(e.occurred_at_ms, 1234);
  EXPECT_EQ(e.session_id, "42");
  EXPECT_FALSE(e.turn_id);  // an empty text is left out
  EXPECT_EQ(e.tool_slug, "claude-code");
  EXPECT_EQ(e.provider, "anthropic");
  EXPECT_EQ(e.model, "m1");  // from gen_ai.response.model when the envelope gives none
  EXPECT_EQ(e.trace_id, "t");
  EXPECT_EQ(e.span_id, "rule-span");
  EXPECT_EQ(e.parent_span_id, "p");
  EXPECT_EQ(e.quality.exactness, Exactness::partial);
  EXPECT_EQ(e.account_email_domain, "example.com");
  EXPECT_FALSE(e.dedupe_key);
  EXPECT_EQ(state.tool_names.at("call_1"), "Bash");

  defaults.user_email = "not an address";
  ev = apply(rule, parse(R"({"name":"Bash"})"), state, defaults);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->event.account_email_domain);

  for (const char* exactness : {R"("estimate")", R"("exact")", R"("weird")", "3"}) {
    Json r = rule;
    r["exactness"] = parse(exactness);
    ev = apply(r, parse("{}"), state);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->event.quality.exactness,
              std::string_view(exactness) == R"("estimate")" ? Exactness::estimate : Exactness::exact);
  }
}

TEST(ApplyRule, OccurrenceTimeFromTheRuleThenTheDefaultThenNow) {
  struct Case {
    const char* at;
    std::int64_t want;
  } cases[] = {
      {R"("2025-01-02T03:04:05.6789Z")", 1735787045678},
      {R"("2025-01-02T03:04:05+02:00")", 1735779845000},
      {"1735787045", 1735787045000},
      {"1735787045678", 1735787045678},
      {"1735787045678000", 1735787045678},
      {"1735787045678000000", 1735787045678},
      {R"(" 1735787045.5 ")", 1735787045500},
      {"0", 777},
      {"-5", 777},
      {R"("yesterday")", 777},
      {"true", 777},
  };
  for (const auto& c : cases) {
    MappingState state;
    RecordDefaults defaults;
    defaults.occurred_at_ms = 777;
    const Json rule = parse(std::string(R"({"event_type":"ai.session.started","attributes":{},"envelope":{"occurred_at":{"const":)") +
                            c.at + "}}}");
    auto ev = apply(rule, parse("{}"), state, defaults);
    ASSERT_TRUE(ev) << c.at;
    EXPECT_EQ(ev->event.occurred_at_ms, c.want) << c.at;
  }
  MappingState state;
  auto ev = apply(parse(R"({"event_type":"ai.session.started","attributes":{}})"), parse("{}"), state, {}, 99);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.occurred_at_ms, 99);
}

TEST(TimeConversion, ValueToEpochMs) {
  EXPECT_EQ(value_to_epoch_ms(Json(1e30)), INT64_MAX);
  EXPECT_FALSE(value_to_epoch_ms(Json(std::nan(""))));
  EXPECT_FALSE(value_to_epoch_ms(Json("")));
  EXPECT_EQ(value_to_epoch_ms(Json(1.9)), 1900);
  EXPECT_EQ(parse_timestamp_ms("2025-01-02T03:04:05.05Z"), 1735787045050);
  EXPECT_EQ(parse_timestamp_ms("2025-01-02T03:04:05.5Z"), 1735787045500);
  EXPECT_EQ(parse_timestamp_ms("2025-01-02T03:04:05.123456Z"), 1735787045123);
  EXPECT_EQ(parse_timestamp_ms("1969-12-31T23:59:59.5Z"), -500);
  EXPECT_FALSE(parse_timestamp_ms("2025-01-02 03:04:05Z"));
}

TEST(DedupeKeys, Formats) {
  DedupeKeyInputs in;
  in.kind = "model_request";
  in.session_id = "s1";
  in.model = "m";
  in.device_id = "d";
  in.occurred_at_ms = 10500;
  in.duration_ms = 2000;
  EXPECT_EQ(record_key_text(in), "fb:d:s1:8500:m::");
  in.duration_ms.reset();
  in.input_tokens = "1021";
  in.output_tokens = "14";
  EXPECT_EQ(record_key_text(in), "fb:d:s1:10500:m:1021:14");
  in.id = "req_1";
  EXPECT_EQ(record_key_text(in), "req_1");

  DedupeKeyInputs tc;
  tc.kind = "tool_call";
  tc.session_id = "s1";
  tc.turn_id = "t1";
  tc.tool_name = "Bash";
  EXPECT_EQ(record_key_text(tc), "tc:s1:t1:Bash:0");

  DedupeKeyInputs session;
  session.kind = "session";
  session.type = "started";
  session.session_id = "s1";
  session.occurred_at_ms = 1999;
  EXPECT_EQ(record_key_text(session), "s1:started:1");
  session.occurred_at_ms = -1;
  EXPECT_EQ(record_key_text(session), "s1:started:-1");

  DedupeKeyInputs prompt;
  prompt.kind = "prompt";
  prompt.turn_id = "t9";
  prompt.id = "ignored";
  EXPECT_EQ(record_key_text(prompt), ":t9");
  prompt.turn_id.clear();
  prompt.session_id = "s";
  prompt.occurred_at_ms = 61000;
  EXPECT_EQ(record_key_text(prompt), "s:61");

  DedupeKeyInputs mcp;
  mcp.kind = "mcp";
  mcp.session_id = "s";
  mcp.occurred_at_ms = 3000;
  EXPECT_EQ(record_key_text(mcp), "s:3");
  mcp.kind = "skill";
  EXPECT_FALSE(record_key_text(mcp));
}

// Requests without an id of one session and model, the second starting in the same second
// as the first (a tool-calling turn): each pair must get two keys, and a record delivered
// twice one key.
TEST(DedupeKeys, FallbackTellsRequestsOfOneSecondApart) {
  struct Request {
    std::int64_t occurred_ms;
    std::optional<std::int64_t> duration_ms;
    const char* input;
    const char* output;
  };
  struct Case {
    const char* what;
    Request a, b;
    bool same;
  };
  const Case cases[] = {
      {"same second, other millisecond and tokens", {5'000'100, std::nullopt, "1021", "14"}, {5'000'900, std::nullopt, "2021", "24"}, false},
      {"same millisecond, other tokens", {5'000'100, std::nullopt, "1021", "14"}, {5'000'100, std::nullopt, "1022", "14"}, false},
      {"same tokens, other millisecond", {5'000'100, std::nullopt, "77", "7"}, {5'000'101, std::nullopt, "77", "7"}, false},
      {"other output only", {5'000'100, 40, "10", "1"}, {5'000'100, 40, "10", "2"}, false},
      {"one start from its duration", {5'000'900, 800, "10", "1"}, {5'000'100, std::nullopt, "10", "1"}, true},
      {"the same record twice", {5'000'100, 30, "10", "1"}, {5'000'100, 30, "10", "1"}, true},
  };
  for (const Case& c : cases) {
    auto key = [](const Request& r) {
      DedupeKeyInputs in;
      in.kind = "model_request";
      in.session_id = "s1";
      in.model = "m";
      in.device_id = "d";
      in.occurred_at_ms = r.occurred_ms;
      in.duration_ms = r.duration_ms;
      in.input_tokens = r.input;
      in.output_tokens = r.output;
      return record_key_text(in);
    };
    EXPECT_EQ(key(c.a) == key(c.b), c.same) << c.what << ": " << key(c.a).value_or("") << " / " << key(c.b).value_or("");
  }
}

TEST(DedupeKeys, FromRules) {
  MappingState state;
  // A tool-call rule whose id operation yields nothing falls back to the session, turn and tool.
  auto ev = apply(parse(R"({"event_type":"ai.tool_call.completed",
      "envelope":{"session_id":{"const":"s1"},"turn_id":{"const":"t1"}},
      "attributes":{"gen_ai.tool.name":{"const":"Bash"}},"dedupe":{"kind":"tool_call","id":{"from":"missing"}}})"),
                  parse("{}"), state);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.dedupe_key, "tc:s1:t1:Bash:0");
  // A model request without id uses the duration attribute (an integer) for its start.
  ev = apply(parse(R"({"event_type":"ai.model_request.completed",
      "envelope":{"session_id":{"const":"s1"},"model":{"const":"m"},"occurred_at":{"const":"1970-01-01T00:00:10.500Z"}},
      "attributes":{"morvenet.timing.duration_ms":{"const":2000}},"dedupe":{"kind":"model_request"}})"),
             parse("{}"), state);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.dedupe_key, "fb:d:s1:8500:m::");
  // Its token attributes, as the contract types them, are part of the key.
  ev = apply(parse(R"({"event_type":"ai.model_request.completed",
      "envelope":{"session_id":{"const":"s1"},"model":{"const":"m"},"occurred_at":{"const":"1970-01-01T00:00:10.500Z"}},
      "attributes":{"gen_ai.usage.input_tokens":{"const":"1021"},"gen_ai.usage.output_tokens":{"const":14}},
      "dedupe":{"kind":"model_request"}})"),
             parse("{}"), state);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.dedupe_key, "fb:d:s1:10500:m:1021:14");
  // An id that is a number gives its text form.
  ev = apply(parse(R"({"event_type":"ai.model_request.completed","attributes":{},
      "dedupe":{"kind":"model_request","id":{"const":17}}})"),
             parse("{}"), state);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.dedupe_key, "17");
  ev = apply(parse(R"({"event_type":"ai.session.started","attributes":{},"dedupe":{"kind":7}})"), parse("{}"), state);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->event.dedupe_key);
}

}  // namespace
}  // namespace rdl::mapping
