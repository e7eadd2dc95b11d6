#include "app/observe/otlp/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/observe/otlp/pb_encoder.h"

namespace rdl::otlp {
namespace {

using base::Json;
namespace pbe = ::otlp::pb;

Json parse(std::string_view text) { return *base::parse_strict(text); }

constexpr std::uint64_t kNs = 1'735'787'045'123'456'789ull;  // 2025-01-02T03:04:05.123Z
constexpr std::int64_t kMs = 1'735'787'045'123;

std::vector<OtlpRecord> logs_pb(const std::string& body) {
  auto r = decode_logs(body, true);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? std::move(*r) : std::vector<OtlpRecord>{};
}

std::vector<OtlpRecord> logs_json(std::string_view body) {
  auto r = decode_logs(body, false);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? std::move(*r) : std::vector<OtlpRecord>{};
}

TEST(WireReader, FieldsAndErrors) {
  pbe::Msg m;
  m.varint(1, 300).fixed64(2, 0x0102030405060708ull).bytes(3, "abc").fixed32(4, 7);
  Reader r{m.str()};
  Field f;
  ASSERT_EQ(read_protobuf_field(r, f), ReadStatus::field);
  EXPECT_EQ(f.number, 1u);
  EXPECT_EQ(f.kind, WireKind::varint);
  EXPECT_EQ(f.value, 300u);
  ASSERT_EQ(read_protobuf_field(r, f), ReadStatus::field);
  EXPECT_EQ(f.kind, WireKind::fixed64);
  EXPECT_EQ(f.value, 0x0102030405060708ull);
  ASSERT_EQ(read_protobuf_field(r, f), ReadStatus::field);
  EXPECT_EQ(f.bytes, "abc");
  ASSERT_EQ(read_protobuf_field(r, f), ReadStatus::field);
  EXPECT_EQ(f.kind, WireKind::fixed32);
  EXPECT_EQ(read_protobuf_field(r, f), ReadStatus::end);

  const std::string malformed[] = {
      pbe::Msg().tag(1, 3).str(),                           // group start
      pbe::Msg().tag(1, 4).str(),                           // group end
      pbe::Msg().tag(1, 6).str(),                           // wire type 6
      pbe::Msg().tag(1, 7).str(),                           // wire type 7
      pbe::Msg().varint_raw(std::uint64_t{1} << 35).str(),  // tag too large
      std::string("\x80\x80", 2),                           // truncated varint
      pbe::Msg().tag(1, 0).raw(std::string(10, '\x80')).raw("\x01").str(),  // varint of 11 bytes
      pbe::Msg().tag(1, 1).raw("1234567").str(),            // fixed64 cut short
      pbe::Msg().tag(1, 5).raw("123").str(),                // fixed32 cut short
      pbe::Msg().tag(1, 2).varint_raw(5).raw("abc").str(),  // length past the end
  };
  for (const std::string& bytes : malformed) {
    Reader rr{bytes};
    EXPECT_EQ(read_protobuf_field(rr, f), ReadStatus::malformed) << testing::PrintToString(bytes);
  }
  // The largest tag below 2^35 is a field.
  const std::string top = pbe::Msg().varint_raw((std::uint64_t{1} << 35) - 8).varint_raw(0).str();
  Reader big{top};
  ASSERT_EQ(read_protobuf_field(big, f), ReadStatus::field);
  EXPECT_EQ(f.number, 0xffffffffu);
}

TEST(ProtobufLogs, RecordFieldsAndResourceAfterScopes) {
  pbe::Log l;
  l.time_ns = kNs;
  l.body = pbe::any_string("claude_code.api_request");
  l.attributes = {pbe::kv("model", pbe::any_string("m")), pbe::kv("n", pbe::any_int(-5))};
  l.trace_id = std::string("\x0A\xBC\x00\x01", 4);
  l.span_id = std::string(8, '\0');
  l.event_name = "api_request";
  const auto res = pbe::resource({pbe::kv("service.name", pbe::any_string("claude-code"))});
  const std::string body = pbe::request({pbe::resource_entry(res, {pbe::scope({pbe::log_record(l)})}, true)});
  auto recs = logs_pb(body);
  ASSERT_EQ(recs.size(), 1u);
  const OtlpRecord& r = recs[0];
  EXPECT_EQ(r.time_ms, kMs);
  EXPECT_EQ(r.body, "claude_code.api_request");
  EXPECT_EQ(r.trace_id, "0abc0001");
  EXPECT_FALSE(r.span_id);
  EXPECT_FALSE(r.name);
  EXPECT_EQ(r.attributes.at("model"), "m");
  EXPECT_EQ(r.attributes.at("n"), -5);
  EXPECT_EQ(r.attributes.at("event.name"), "api_request");
  ASSERT_TRUE(r.resource);
  EXPECT_EQ(r.resource->at("service.name"), "claude-code");
}

TEST(ProtobufLogs, TimesBodiesAndEventNames) {
  pbe::Log observed;
  observed.observed_ns = kNs;
  observed.body = pbe::any_int(5);
  pbe::Log none;
  none.body = pbe::any_string(std::string(100'000, 'b'));
  none.event_name = "own";
  none.attributes = {pbe::kv("event.name", pbe::any_string("attr"))};
  auto recs = logs_pb(pbe::request(
      {pbe::resource_entry(pbe::resource({}), {pbe::scope({pbe::log_record(observed), pbe::log_record(none)})})}));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].time_ms, kMs);
  EXPECT_FALSE(recs[0].body);
  EXPECT_FALSE(recs[1].time_ms);
  EXPECT_EQ(recs[1].body->size(), 65'536u);
  EXPECT_EQ(recs[1].attributes.at("event.name"), "attr");
  // The records of one resource share its attributes.
  EXPECT_EQ(recs[0].resource.get(), recs[1].resource.get());
}

TEST(ProtobufSpans, TimesAndIds) {
  pbe::Span full{"\x01", "\x02", "\x03", "chat", kNs - 1'000'000'000, kNs, {pbe::kv("a", pbe::any_bool(true))}};
  pbe::Span start_only{"", "", "", "", kNs, 0, {}};
  pbe::Span neither;
  const std::string body = pbe::request({pbe::resource_entry(
      pbe::resource({}), {pbe::scope({pbe::span(full), pbe::span(start_only), pbe::span(neither)})})});
  auto r = decode_traces(body, true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  const OtlpRecord& a = (*r)[0];
  EXPECT_EQ(a.name, "chat");
  EXPECT_EQ(a.trace_id, "01");
  EXPECT_EQ(a.span_id, "02");
  EXPECT_EQ(a.parent_span_id, "03");
  EXPECT_EQ(a.start_ms, kMs - 1000);
  EXPECT_EQ(a.end_ms, kMs);
  EXPECT_EQ(a.time_ms, kMs);
  EXPECT_EQ(a.attributes.at("a"), true);
  const OtlpRecord& b = (*r)[1];
  EXPECT_EQ(b.name, "");
  EXPECT_EQ(b.start_ms, kMs);
  EXPECT_EQ(b.end_ms, kMs);
  EXPECT_EQ(b.time_ms, kMs);
  const OtlpRecord& c = (*r)[2];
  EXPECT_EQ(c.start_ms, 0);
  EXPECT_EQ(c.end_ms, 0);
  EXPECT_EQ(c.time_ms, 0);
}

TEST(ProtobufValues, AnyValueKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    pbe::Msg in;
    Json want;
  };
  const Case cases[] = {
      {pbe::any_string("t\xff"), Json("t\xEF\xBF\xBD")},
      {pbe::any_bool(true), Json(true)},
      {pbe::any_int(-1), Json(std::int64_t{-1})},
      {pbe::any_double(1.5), Json(1.5)},
      {pbe::any_double(nan), Json(nullptr)},
      {pbe::any_double(std::numeric_limits<double>::infinity()), Json(nullptr)},
      {pbe::any_bytes("\x01\x02"), Json("\x01\x02")},
      {pbe::Msg(), Json(nullptr)},
      {pbe::Msg().bytes(1, "first").varint(3, 2), Json(std::int64_t{2})},  // the last field decides
      {pbe::any_array({pbe::any_int(1), pbe::any_string("x")}), parse(R"([1,"x"])")},
      {pbe::any_kvlist({pbe::kv("k", pbe::any_int(1)), pbe::Msg().msg(2, pbe::any_int(2))}), parse(R"({"k":1})")},
      {pbe::Msg().fixed32(1, 5).varint(99, 1), Json(nullptr)},  // unknown and mismatched fields
  };
  for (const Case& c : cases) {
    auto v = decode_any_value(c.in.str(), 0);
    ASSERT_TRUE(v);
    EXPECT_TRUE(base::json_equal(*v, c.want)) << v->dump() << " vs " << c.want.dump();
  }
  EXPECT_FALSE(decode_any_value(pbe::any_array({pbe::Msg().tag(1, 3)}).str(), 0));
  EXPECT_FALSE(decode_any_value(pbe::Msg().tag(5, 4).str(), 0));
}

TEST(ProtobufValues, NestingAndLimits) {
  // Nine nested arrays around a string: the value inside the ninth array is null.
  pbe::Msg v = pbe::any_string("deep");
  for (int i = 0; i < 9; ++i) v = pbe::any_array({v});
  auto got = decode_any_value(v.str(), 0);
  ASSERT_TRUE(got);
  const Json* cur = &*got;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(cur->is_array()) << i;
    cur = &(*cur)[0];
  }
  EXPECT_TRUE(cur->is_null());
  // Eight arrays keep the string.
  pbe::Msg v8 = pbe::any_string("deep");
  for (int i = 0; i < 8; ++i) v8 = pbe::any_array({v8});
  got = decode_any_value(v8.str(), 0);
  cur = &*got;
  for (int i = 0; i < 8; ++i) cur = &(*cur)[0];
  EXPECT_EQ(*cur, "deep");

  std::vector<pbe::Msg> many;
  for (int i = 0; i < 600; ++i) many.push_back(pbe::any_int(i));
  got = decode_any_value(pbe::any_array(many).str(), 0);
  EXPECT_EQ(got->size(), 512u);

  pbe::Log l;
  for (int i = 0; i < 600; ++i) l.attributes.push_back(pbe::kv("k" + std::to_string(1000 + i), pbe::any_int(i)));
  l.attributes.push_back(pbe::kv("k1000", pbe::any_int(-1)));  // a repeat beyond the limit is dropped
  l.attributes.insert(l.attributes.begin() + 1, pbe::Msg().msg(2, pbe::any_int(0)));  // no key: skipped
  auto recs = logs_pb(pbe::request({pbe::resource_entry(pbe::resource({}), {pbe::scope({pbe::log_record(l)})})}));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].attributes.size(), 512u);
  EXPECT_TRUE(recs[0].attributes.contains("k1511"));
  EXPECT_FALSE(recs[0].attributes.contains("k1512"));
  EXPECT_EQ(recs[0].attributes.at("k1000"), 0);
  // A repeated key within the limit replaces the value.
  pbe::Log rep;
  rep.attributes = {pbe::kv("a", pbe::any_int(1)), pbe::kv("a", pbe::any_int(2))};
  recs = logs_pb(pbe::request({pbe::resource_entry(pbe::resource({}), {pbe::scope({pbe::log_record(rep)})})}));
  EXPECT_EQ(recs[0].attributes.at("a"), 2);
  // Keys are cut like texts.
  auto kv = decode_key_value(pbe::kv(std::string(70'000, 'k'), pbe::any_int(1)).str(), 0);
  ASSERT_TRUE(kv && kv->key);
  EXPECT_EQ(kv->key->size(), 65'536u);
}

TEST(ProtobufRequests, FailuresAndLimits) {
  // A group anywhere fails the request; an unknown field with a valid wire type is skipped.
  pbe::Log bad;
  bad.attributes = {pbe::kv("a", pbe::Msg().tag(9, 3))};
  EXPECT_FALSE(
      decode_logs(pbe::request({pbe::resource_entry(pbe::resource({}), {pbe::scope({pbe::log_record(bad)})})}), true));
  pbe::Msg unknown = pbe::log_record(pbe::Log{});
  unknown.varint(77, 1).bytes(78, "zz").fixed32(79, 1);
  auto recs = logs_pb(pbe::Msg().varint(5, 1).msg(1, pbe::resource_entry(pbe::resource({}), {pbe::scope({unknown})})).str());
  EXPECT_EQ(recs.size(), 1u);

  std::vector<pbe::Msg> records(10'000, pbe::log_record(pbe::Log{}));
  EXPECT_EQ(logs_pb(pbe::request({pbe::resource_entry(pbe::resource({}), {pbe::scope(records)})})).size(), 10'000u);
  records.push_back(pbe::log_record(pbe::Log{}));
  EXPECT_FALSE(decode_logs(pbe::request({pbe::resource_entry(pbe::resource({}), {pbe::scope(records)})}), true));
  // A later resource field replaces an earlier one.
  pbe::Msg entry;
  entry.msg(1, pbe::resource({pbe::kv("a", pbe::any_int(1))}))
      .msg(2, pbe::scope({pbe::log_record(pbe::Log{})}))
      .msg(1, pbe::resource({pbe::kv("b", pbe::any_int(2))}));
  recs = logs_pb(pbe::request({entry}));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].resource->contains("a"));
  EXPECT_TRUE(recs[0].resource->contains("b"));
  EXPECT_TRUE(logs_pb("").empty());
}

TEST(JsonLogs, RecordFields) {
  auto recs = logs_json(R"({"resourceLogs":[{"resource":{"attributes":[{"key":"user.email","value":{"stringValue":"a@b"}}]},
    "scopeLogs":[{"scope":{"name":"s"},"logRecords":[
      {"timeUnixNano":"1735787045123456789","body":{"stringValue":"claude_code.user_prompt"},
       "attributes":[{"key":"event.name","value":{"stringValue":"own"}},{"key":"n","value":{"intValue":"12"}}],
       "eventName":"ev","traceId":"0A0B","spanId":"0000"},
      {"observedTimeUnixNano":1735787045123456789,"body":{"intValue":3},"eventName":"ev"},
      {"timeUnixNano":"nope"},
      7]}]}]})");
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].time_ms, kMs);
  EXPECT_EQ(recs[0].body, "claude_code.user_prompt");
  EXPECT_EQ(recs[0].attributes.at("event.name"), "own");
  EXPECT_EQ(recs[0].attributes.at("n"), 12);
  EXPECT_EQ(recs[0].trace_id, "0a0b");
  EXPECT_FALSE(recs[0].span_id);
  EXPECT_EQ(recs[0].resource->at("user.email"), "a@b");
  EXPECT_EQ(recs[1].time_ms, kMs);
  EXPECT_FALSE(recs[1].body);
  EXPECT_EQ(recs[1].attributes.at("event.name"), "ev");
  EXPECT_FALSE(recs[2].time_ms);
  EXPECT_TRUE(recs[3].attributes.empty());
  EXPECT_EQ(recs[0].resource.get(), recs[3].resource.get());
}

TEST(JsonLogs, ShapesThatGiveNoRecordsAndFailures) {
  EXPECT_TRUE(logs_json("{}").empty());
  EXPECT_TRUE(logs_json(R"({"resourceLogs":{}})").empty());
  EXPECT_TRUE(logs_json(R"([1])").empty());
  EXPECT_TRUE(logs_json(R"({"resourceLogs":[1,{"scopeLogs":[{"logRecords":{}}]}]})").empty());
  EXPECT_FALSE(decode_logs("{", false));
  EXPECT_FALSE(decode_logs(R"({"a":1,"a":2})", false));

  std::string many = R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[)";
  for (int i = 0; i < 10'000; ++i) many += i ? ",{}" : "{}";
  EXPECT_EQ(logs_json(many + "]}]}]}").size(), 10'000u);
  EXPECT_FALSE(decode_logs(many + ",{}]}]}]}", false));

  // Density: separators outside strings are counted before parsing, those inside are not.
  std::string dense = R"({"resourceLogs":[],"x":[0)";
  for (std::size_t i = 0; i + 4 < kMaxJsonStructure; ++i) dense += ",0";
  EXPECT_TRUE(decode_logs(dense + "]}", false));
  EXPECT_FALSE(decode_logs(dense + ",0,0]}", false));
  const std::string quoted = R"({"resourceLogs":[],"x":")" + std::string(kMaxJsonStructure + 5, ',') + R"(\"[,{"})";
  EXPECT_TRUE(decode_logs(quoted, false));
}

TEST(JsonLogs, TextWithoutUnicodeFormReadsAsReplacementCharacter) {
  // A lone surrogate escape and an ill-formed byte cost only their own characters, as in
  // protobuf strings; the export's records are kept.
  const std::string body = "{\"resourceLogs\":[{\"scopeLogs\":[{\"logRecords\":[{\"body\":{\"stringValue\":"
                           "\"claude_code.user_prompt\"},\"attributes\":[{\"key\":\"a\",\"value\":{\"stringValue\":"
                           "\"x\\ud83dy\"}},{\"key\":\"b\",\"value\":{\"stringValue\":\"p\xC3q\"}}]}]}]}]}";
  auto recs = logs_json(body);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].body, "claude_code.user_prompt");
  EXPECT_EQ(recs[0].attributes.at("a"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(recs[0].attributes.at("b"), "p\xEF\xBF\xBDq");
}

TEST(JsonTraces, Spans) {
  auto r = decode_traces(R"({"resourceSpans":[{"scopeSpans":[{"spans":[
      {"name":"chat","traceId":"AB","spanId":"cd","parentSpanId":"00","startTimeUnixNano":"1735787044123000000",
       "endTimeUnixNano":"1735787045123000000","attributes":[{"key":"gen_ai.operation.name","value":{"stringValue":"chat"}}]},
      {"startTimeUnixNano":1735787045123000000,"name":5},
      {}]}]}]})",
                         false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].name, "chat");
  EXPECT_EQ((*r)[0].trace_id, "ab");
  EXPECT_FALSE((*r)[0].parent_span_id);
  EXPECT_EQ((*r)[0].start_ms, kMs - 1000);
  EXPECT_EQ((*r)[0].time_ms, kMs);
  EXPECT_EQ((*r)[1].name, "");
  EXPECT_EQ((*r)[1].end_ms, kMs);
  EXPECT_EQ((*r)[1].time_ms, kMs);
  EXPECT_EQ((*r)[2].time_ms, 0);
  EXPECT_EQ((*r)[2].start_ms, 0);
}

TEST(JsonConversions, AnyValue) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"stringValue":"s"})", R"("s")"},
      {R"({"stringValue":1,"intValue":"+7"})", "7"},
      {R"({"intValue":"-7"})", "-7"},
      {R"({"intValue":"x1"})", "null"},
      {R"({"intValue":"99999999999999999999"})", "null"},
      {R"({"intValue":12})", "12"},
      {R"({"intValue":null,"stringValue":null})", "null"},
      {R"({"doubleValue":"NaN"})", R"("NaN")"},
      {R"({"doubleValue":2.5})", "2.5"},
      {R"({"doubleValue":null})", "null"},
      {R"({"boolValue":"yes"})", R"("yes")"},
      {R"({"doubleValue":{"a":[[[[[[[[[[[[1]]]]]]]]]]]]}})", "null"},
      {R"({"intValue":[1,2]})", "null"},
      {R"({"boolValue":{"x":true}})", "null"},
      {R"({"arrayValue":{"values":[{"intValue":1},5]}})", "[1,null]"},
      {R"({"arrayValue":{"values":{}},"kvlistValue":{"values":[{"key":"k","value":{"boolValue":true}},{"key":1}]}})",
       R"({"k":true})"},
      {R"({"kvlistValue":{"values":3}})", "{}"},
      {R"({"bytesValue":"AQI="})", R"("AQI=")"},
      {R"({"bytesValue":1})", "null"},
      {R"({})", "null"},
      {R"("text")", "null"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(base::json_equal(any_value_to_json(parse(c.in), 0), parse(c.want))) << c.in;
  EXPECT_TRUE(any_value_to_json(parse(R"({"stringValue":"s"})"), 9).is_null());
  EXPECT_EQ(any_value_to_json(parse(R"({"stringValue":"s"})"), 8), "s");
  Json long_text = Json::object();
  long_text["stringValue"] = std::string(65'535, 'a') + "\xC3\xA9";  // the cut falls inside the last character
  EXPECT_EQ(any_value_to_json(long_text, 0).get<std::string>().size(), 65'535u);
}

TEST(JsonConversions, AttributesIdsAndTimes) {
  std::string list = "[";
  for (int i = 0; i < 600; ++i) list += (i ? "," : "") + std::string(R"({"key":"k)") + std::to_string(1000 + i) + R"("})";
  auto map = attributes_from_json(parse(list + "]"), 0);
  EXPECT_EQ(map.size(), 512u);
  EXPECT_TRUE(map.at("k1000").is_null());
  EXPECT_TRUE(attributes_from_json(parse("{}"), 0).empty());
  map = attributes_from_json(parse(R"([{"key":"a","value":{"intValue":1}},{"key":"a","value":{"intValue":2}}])"), 0);
  EXPECT_EQ(map.at("a"), 2);
  const std::string long_key(70'000, 'k');
  map = attributes_from_json(Json::array({Json{{"key", long_key}}}), 0);
  EXPECT_TRUE(map.contains(long_key));

  EXPECT_EQ(hex_id_from_json(parse(R"("00AbC")")), "00abc");
  EXPECT_FALSE(hex_id_from_json(parse(R"("0000")")));
  EXPECT_FALSE(hex_id_from_json(parse(R"("")")));
  EXPECT_FALSE(hex_id_from_json(parse(R"("0g")")));
  EXPECT_FALSE(hex_id_from_json(parse("12")));

  EXPECT_EQ(time_from_json(parse(R"("1735787045.5")")), 1'735'787'045'500);
  EXPECT_EQ(time_from_json(parse(R"("+1735787045123")")), kMs);
  EXPECT_EQ(time_from_json(parse("1735787045123456")), kMs);
  EXPECT_FALSE(time_from_json(parse(R"("0")")));
  EXPECT_FALSE(time_from_json(parse("-5")));
  EXPECT_FALSE(time_from_json(parse(R"(" 5")")));
  EXPECT_FALSE(time_from_json(parse(R"("inf")")));
  EXPECT_FALSE(time_from_json(parse("true")));
  EXPECT_EQ(nanos_to_ms(kNs), kMs);
  EXPECT_FALSE(nanos_to_ms(0));
  EXPECT_EQ(nanos_to_ms(std::numeric_limits<std::uint64_t>::max()), 18'446'744'073'709);
}

}  // namespace
}  // namespace rdl::otlp
