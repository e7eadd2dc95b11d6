#include "core/rdl/mapping/operations.h"

#include <gtest/gtest.h>

namespace rdl::mapping {
namespace {

using base::Json;

Json parse(std::string_view text) { return *base::parse_strict(text); }

// The value maps, units and tool lists the cases below use.
const Json& fixture_doc() {
  static const Json doc = parse(R"({
    "valueMaps": {
      "cc_query_source": {"sdk":"main","main":"main","prefix:agent":"subagent","agent_x":"exact","default":null},
      "cc_tool_decision_by_source": {"config":"auto_allowed","user_reject":"user_denied","default":null},
      "flags": {"true":"yes","3":"three","[1,2]":"pair","none":null,"default":"dflt"},
      "no_default": {"a":"A"},
      "catch_all": {"prefix:":"anything","x":"X"}
    },
    "units": {
      "ms_to_s": {"op":"div","by":1000},
      "usd_to_micro_usd": {"op":"mul","by":1000000,"round":true},
      "cents_to_micro_usd": {"op":"mul","by":10000,"round":true},
      "times_two": {"op":"mul","by":2},
      "by_zero": {"op":"div","by":0},
      "rounded_by_zero": {"op":"div","by":0,"round":true},
      "bad_by": {"op":"mul","by":"2"},
      "no_op": {"by":2}
    },
    "builtinTools": {
      "mcpPrefix": "mcp__",
      "runtimes": {
        "claude-code": {"tools": [{"name":"Bash","category":"shell_exec"},{"name":"Odd"},
                                  {"name":"Read","category":"file_read"}]}
      }
    }
  })");
  return doc;
}

std::optional<Json> eval(const Json& op, const Json& record, std::string_view runtime = "claude-code",
                         const MappingState* state = nullptr) {
  static const MappingState empty;
  return eval_op(fixture_doc(), op, record, EvalContext{runtime, state ? state : &empty});
}

std::optional<Json> eval_text(std::string_view op, std::string_view record) { return eval(parse(op), parse(record)); }

// Compact text of a result, or "<none>".
std::string show(const std::optional<Json>& v) { return v ? base::dump_compact(*v) : "<none>"; }

struct Case {
  const char* op;
  const char* record;
  const char* want;  // compact JSON text of the result, or "<none>"
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(show(eval_text(c.op, c.record)), c.want) << c.op << " on " << c.record;
}

TEST(EvalOp, PathsConstAndChoice) {
  run({
      {R"("a.b")", R"({"a":{"b":null}})", "null"},  // a path copies whatever is there, null included
      {R"("missing")", R"({})", "<none>"},
      {"3", R"({})", "<none>"},
      {"null", R"({})", "<none>"},
      {R"([1])", R"({})", "<none>"},
      {R"({"const":null})", R"({})", "null"},
      {R"({"const":{"x":1},"from":"a"})", R"({"a":2})", R"({"x":1})"},  // const decides before from
      {R"({"unknown":"a"})", R"({"a":1})", "<none>"},
      // A deciding key of the wrong kind passes on to the next key.
      {R"({"sum":"a","length":"t"})", R"({"t":"abc"})", "3"},
      {R"({"length":1,"host":"u"})", R"({"u":"https://x.test/"})", R"("x.test")"},
      {R"({"host":1,"join":[{"const":"a"},{"const":"b"}]})", R"({})", R"("a:b")"},
      {R"({"join":"x","gt0":"n"})", R"({"n":2})", "true"},
      // ...but from of the wrong kind gives nothing.
      {R"({"from":1,"const":2})", R"({})", "2"},
      {R"({"from":1,"sum":["a"]})", R"({"a":1})", "<none>"},
  });
}

TEST(EvalOp, FromPipeline) {
  const char* ttft = R"({"from":"ttft_ms","convert":"ms_to_s","omit_if_zero":true})";
  const char* decision = R"({"from":"source","map":"cc_tool_decision_by_source","map_reject_by":"decision"})";
  run({
      {ttft, R"({"ttft_ms":250})", "0.25"},
      {ttft, R"({"ttft_ms":0})", "<none>"},
      {ttft, R"({})", "<none>"},
      {ttft, R"({"ttft_ms":"soon"})", "<none>"},
      {ttft, R"({"ttft_ms":" 1500 "})", "1.5"},
      {R"({"from":"ms","convert":"ms_to_s"})", R"({"ms":2000})", "2.0"},
      {decision, R"({"decision":"reject","source":"config"})", R"("user_denied")"},
      {decision, R"({"decision":"reject"})", R"("user_denied")"},
      {decision, R"({"decision":"accept","source":"config"})", R"("auto_allowed")"},
      {decision, R"({"source":"somewhere"})", "<none>"},  // the map's null default
      {R"({"from":"v"})", R"({"v":""})", "<none>"},
      {R"({"from":"v"})", R"({"v":null})", "<none>"},
      {R"({"from":"v"})", R"({"v":false})", "false"},
      {R"({"from":"v","omit_if_zero":true})", R"({"v":false})", "<none>"},
      {R"({"from":"v","omit_if_zero":true})", R"({"v":[1]})", "<none>"},
      {R"({"from":"v","convert":"nope"})", R"({"v":1})", "<none>"},
      {R"({"from":"v","map":"no_such_map"})", R"({"v":1})", "<none>"},
  });
  // Without valueMaps in the document a map gives nothing.
  const Json bare = parse("{}");
  EXPECT_FALSE(eval_op(bare, parse(R"({"from":"v","map":"m"})"), parse(R"({"v":1})"), EvalContext{}).has_value());
}

TEST(EvalOp, SumLengthHost) {
  const char* sum = R"({"sum":["output_token_count","thoughts_token_count"]})";
  run({
      {sum, R"({"output_token_count":10,"thoughts_token_count":"5"})", "15"},
      {sum, R"({"output_token_count":10})", "10"},
      {sum, R"({"thoughts_token_count":"x"})", "<none>"},
      {sum, R"({})", "<none>"},
      {R"({"sum":["a","b"]})", R"({"a":1.5,"b":true})", "2.5"},
      {R"({"sum":[1,"a"]})", R"({"a":2})", "2"},
      {R"({"length":"prompt"})", R"({"prompt":"héllo"})", "5"},
      {R"({"length":"prompt"})", R"({"prompt":"😀"})", "2"},
      {R"({"length":"prompt"})", R"({"prompt__len":42})", "42"},
      {R"({"length":"prompt"})", R"({"prompt__len":-1})", "<none>"},
      {R"({"length":"prompt"})", R"({"prompt__len":4.0})", "<none>"},
      {R"({"length":"prompt"})", R"({"prompt":7,"prompt__len":3})", "3"},
      {R"({"host":"url"})", R"({"url":"https://User@Api.Example.COM:443/v1"})", R"("api.example.com")"},
      {R"({"host":"url"})", R"({"url":"http://[::1]:8080/"})", R"("[::1]")"},
      {R"({"host":"url"})", R"({"url":"no scheme here"})", "<none>"},
      {R"({"host":"url"})", R"({"url__host":"h.example"})", R"("h.example")"},
      {R"({"host":"url"})", R"({"url__host":7})", "7"},
      {R"({"host":"url"})", R"({"url":"plain","url__host":"h"})", "<none>"},
  });
}

TEST(EvalOp, JoinGt0NotListOf) {
  const char* join = R"({"join":[{"from":"session.id"},{"from":"server_name"},{"from":"event.sequence"}],"sep":":"})";
  run({
      {join, R"({"session.id":"s","server_name":"srv","event.sequence":7})", R"("s:srv:7")"},
      {join, R"({"session.id":"s","event.sequence":7})", "<none>"},
      {join, R"({"session.id":"","server_name":"srv","event.sequence":7})", "<none>"},
      {R"({"join":[{"const":"a"},{"const":1.5}],"sep":7})", R"({})", R"("a:1.5")"},
      {R"({"join":[]})", R"({})", R"("")"},
      {R"({"not":"is_background_agent"})", R"({"is_background_agent":true})", "false"},
      {R"({"not":"is_background_agent"})", R"({"is_background_agent":"true"})", "false"},
      {R"({"not":"is_background_agent"})", R"({"is_background_agent":false})", "true"},
      {R"({"not":"is_background_agent"})", R"({"is_background_agent":"false"})", "true"},
      {R"({"not":"is_background_agent"})", R"({"is_background_agent":1})", "true"},
      {R"({"not":"is_background_agent"})", R"({})", "<none>"},
      {R"({"gt0":"num_blocking"})", R"({"num_blocking":2})", "true"},
      {R"({"gt0":"num_blocking"})", R"({"num_blocking":"3"})", "true"},
      {R"({"gt0":"num_blocking"})", R"({"num_blocking":0})", "false"},
      {R"({"gt0":"num_blocking"})", R"({"num_blocking":false})", "false"},
      {R"({"gt0":"num_blocking"})", R"({"num_blocking":"many"})", "<none>"},
      {R"({"gt0":"num_blocking"})", R"({})", "<none>"},
      {R"({"list_of":"message.stop_reason"})", R"({"message":{"stop_reason":"end_turn"}})", R"(["end_turn"])"},
      {R"({"list_of":"x"})", R"({"x":""})", "<none>"},
  });
}

TEST(EvalOp, ToolClassificationAndLookups) {
  run({
      {R"({"tool_kind":"tool_name"})", R"({"tool_name":"Bash"})", R"("builtin")"},
      {R"({"tool_kind":"tool_name"})", R"({"tool_name":"mcp__github__list"})", R"("mcp")"},
      {R"({"tool_kind":"tool_name"})", R"({"tool_name":"my_tool"})", R"("function")"},
      {R"({"tool_category":"tool_name"})", R"({"tool_name":"Bash"})", R"("shell_exec")"},
      {R"({"tool_category":"tool_name"})", R"({"tool_name":"mcp__github__list"})", R"("mcp_call")"},
      {R"({"tool_category":"tool_name"})", R"({"tool_name":"my_tool"})", R"("other")"},
      {R"({"tool_category":"tool_name"})", R"({"tool_name":"Odd"})", "<none>"},  // listed without category
      {R"({"tool_kind":"tool_name"})", R"({"tool_name":3})", "<none>"},
      {R"({"tool_kind":7})", R"({"tool_name":"Bash"})", "<none>"},
  });
  // Another runtime's lists do not apply.
  EXPECT_EQ(show(eval(parse(R"({"tool_kind":"t"})"), parse(R"({"t":"Bash"})"), "codex-cli")), R"("function")");

  MappingState state;
  state.remember_tool_name("call_1", "Read");
  const Json record = parse(R"({"payload":{"call_id":"call_1"},"other":{"call_id":"call_2"}})");
  EXPECT_EQ(show(eval(parse(R"({"lookup":"payload.call_id","table":"tool_names"})"), record, "claude-code", &state)),
            R"("Read")");
  EXPECT_EQ(show(eval(parse(R"({"lookup":"other.call_id"})"), record, "claude-code", &state)), "<none>");
  EXPECT_EQ(show(eval(parse(R"({"lookup_kind":"payload.call_id"})"), record, "claude-code", &state)), R"("builtin")");
  EXPECT_EQ(show(eval(parse(R"({"lookup_category":"payload.call_id"})"), record, "claude-code", &state)),
            R"("file_read")");
  EXPECT_EQ(show(eval(parse(R"({"lookup_category":"payload.call_id","lookup_kind":"payload.call_id"})"), record,
                      "claude-code", &state)),
            R"("builtin")");
  // Forgotten once the table was emptied.
  for (int i = 0; i < static_cast<int>(kStateTableLimit); ++i) state.remember_tool_name("id" + std::to_string(i), "x");
  EXPECT_EQ(state.tool_names.size(), 1u);
  EXPECT_EQ(show(eval(parse(R"({"lookup":"payload.call_id"})"), record, "claude-code", &state)), "<none>");
}

TEST(ValueMaps, ExactPrefixDefault) {
  const Json& maps = fixture_doc()["valueMaps"];
  auto map = [&](std::string_view name, const Json& v) { return show(apply_value_map(maps, name, v)); };
  EXPECT_EQ(map("cc_query_source", "agent_1"), R"("subagent")");
  EXPECT_EQ(map("cc_query_source", "agent_x"), R"("exact")");  // an exact key wins over every prefix key
  EXPECT_EQ(map("cc_query_source", "main"), R"("main")");
  EXPECT_EQ(map("cc_query_source", "repl"), "<none>");  // null default
  EXPECT_EQ(map("flags", true), R"("yes")");
  EXPECT_EQ(map("flags", 3), R"("three")");
  EXPECT_EQ(map("flags", parse("[1,2]")), R"("pair")");
  EXPECT_EQ(map("flags", "none"), "<none>");  // a null entry does not fall through to the default
  EXPECT_EQ(map("flags", "other"), R"("dflt")");
  EXPECT_EQ(map("no_default", "b"), "<none>");
  EXPECT_EQ(map("catch_all", "anything at all"), R"("anything")");
  EXPECT_EQ(map("catch_all", "x"), R"("X")");
  EXPECT_EQ(map("missing", "x"), "<none>");
}

TEST(Units, Conversions) {
  const Json& doc = fixture_doc();
  auto conv = [&](std::string_view unit, const Json& v) { return show(eval_numeric_op(doc, unit, v)); };
  EXPECT_EQ(conv("ms_to_s", 1500), "1.5");
  EXPECT_EQ(conv("ms_to_s", 2000), "2.0");
  EXPECT_EQ(conv("usd_to_micro_usd", 0.0123), "12300");
  EXPECT_EQ(conv("usd_to_micro_usd", "0.0123"), "12300");
  EXPECT_EQ(conv("usd_to_micro_usd", -0.0000025), "-3");  // half away from zero
  EXPECT_EQ(conv("usd_to_micro_usd", 1e300), "9223372036854775807");
  EXPECT_EQ(conv("cents_to_micro_usd", 12), "120000");
  EXPECT_EQ(conv("times_two", 3), "6.0");  // mul without round stays a float
  EXPECT_EQ(conv("times_two", true), "2.0");
  EXPECT_EQ(conv("by_zero", 1), "null");
  EXPECT_EQ(conv("rounded_by_zero", 0), "0");  // NaN rounds to 0
  EXPECT_EQ(conv("bad_by", 1), "<none>");
  EXPECT_EQ(conv("no_op", 1), "<none>");
  EXPECT_EQ(conv("ms_to_s", "x"), "<none>");
  EXPECT_EQ(conv("ms_to_s", parse("[1]")), "<none>");
  EXPECT_EQ(conv("unknown", 1), "<none>");
}

TEST(Conversions, TextNumberFormsAndReadings) {
  EXPECT_EQ(text_form(Json("a b")), "a b");
  EXPECT_EQ(text_form(Json(nullptr)), "null");
  EXPECT_EQ(text_form(Json(true)), "true");
  EXPECT_EQ(text_form(Json(42)), "42");
  EXPECT_EQ(text_form(Json(1.5)), "1.5");
  EXPECT_EQ(text_form(parse("[1, 2]")), "[1,2]");
  EXPECT_TRUE(number_form(3.0).is_number_integer());
  EXPECT_TRUE(number_form(9.1e15).is_number_float());
  EXPECT_TRUE(number_form(-8.9e15).is_number_integer());
  EXPECT_TRUE(number_form(0.5).is_number_float());
  EXPECT_TRUE(number_form(std::nan("")).is_null());
  EXPECT_EQ(parse_decimal(" +2.5 "), 2.5);
  EXPECT_EQ(parse_decimal("1e3"), 1000.0);
  EXPECT_EQ(parse_decimal("-0.5"), -0.5);
  EXPECT_FALSE(parse_decimal("inf"));
  EXPECT_FALSE(parse_decimal("nan"));
  EXPECT_FALSE(parse_decimal("1e999"));
  EXPECT_EQ(parse_decimal("1e-999"), 0.0);
  EXPECT_FALSE(parse_decimal(""));
  EXPECT_FALSE(parse_decimal("+-1"));
  EXPECT_FALSE(parse_decimal("12abc"));
  EXPECT_FALSE(parse_decimal("0x10"));
  EXPECT_EQ(numeric_reading(Json(true)), 1.0);
  EXPECT_FALSE(numeric_reading(Json(nullptr)));
  EXPECT_EQ(utf16_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);  // a, é, €, 😀
}

TEST(MappingState, OnceKeysAreForgottenWhenTheTableFills) {
  MappingState state;
  EXPECT_TRUE(state.insert_once("k"));
  EXPECT_FALSE(state.insert_once("k"));
  for (std::size_t i = 1; i < kStateTableLimit; ++i) state.insert_once("x" + std::to_string(i));
  EXPECT_EQ(state.once_seen.size(), kStateTableLimit);
  EXPECT_TRUE(state.insert_once("k"));  // emptied first, so "k" is new again
  EXPECT_EQ(state.once_seen.size(), 1u);
}

}  // namespace
}  // namespace rdl::mapping
