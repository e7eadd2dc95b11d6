#include "cli/capture_shape/body.h"

#include <gtest/gtest.h>

#include "cli/capture_shape/capture_shape_testing.h"

namespace capture_shape {
namespace {

using namespace capture_shape::testing;

TEST(MediaTypeOf, LowerCasesDropsParametersAndRefusesData) {
  const std::pair<std::string, const char*> cases[] = {
      {"Application/JSON; charset=utf-8", "application/json"},
      {"text/plain", "text/plain"},
      {"multipart/form-data; boundary=----x1234567890abcdef", "multipart/form-data"},
      {"application/vnd.api+json", "application/vnd.api+json"},
      {"  text/event-stream  ", "text/event-stream"},
      {"json", "other"},
      {"application/" + std::string(70, 'a'), "other"},
      {"application/a/b", "other"},
      {"application/0123456789abcdef0123", "other"},
      {"", "other"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(media_type_of(value), want) << value;
}

TEST(MessageEncodingHeader, FollowsTheFramedTypes) {
  EXPECT_EQ(message_encoding_header("application/connect+proto"), std::optional<std::string_view>("connect-content-encoding"));
  EXPECT_EQ(message_encoding_header("application/grpc"), std::optional<std::string_view>("grpc-encoding"));
  EXPECT_EQ(message_encoding_header("application/grpc-web+proto"), std::optional<std::string_view>("grpc-encoding"));
  EXPECT_EQ(message_encoding_header("application/grpcx"), std::nullopt);
  EXPECT_EQ(message_encoding_header("application/connect"), std::nullopt);
}

std::string shape(std::optional<std::string_view> ct, std::string_view body, std::optional<std::string_view> ce = std::nullopt,
                  bool truncated = false, std::optional<std::string_view> me = std::nullopt) {
  return compact(body_shape(ct, ce, me, body, truncated));
}

TEST(BodyShape, DescribesEachKindAndNeverItsValues) {
  const std::string json = R"({"usage":{"input_tokens":12},"name":"alice@example.com"})";
  const std::string json_shape_text =
      R"({"format":"json","media_type":"application/json","shape":{"keys":{"name":{"length":17,"type":"string"},"usage":{"keys":{"input_tokens":{"type":"number","value":12}},"type":"object"}},"type":"object"},"size_bytes":)";
  const std::string big(kBodyLimit + 1, ' ');
  const std::string pb = pb_varint(1, 7);
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {shape(std::nullopt, json), R"({"media_type":null,"size_bytes":56})"},
      {shape("Application/JSON; charset=utf-8", json), json_shape_text + "56}"},
      {shape("application/json", gzip(json), "gzip"), json_shape_text + std::to_string(gzip(json).size()) + "}"},
      {shape("application/json", json, std::nullopt, true), R"({"media_type":"application/json","size_bytes":56,"truncated":true})"},
      {shape("application/json", big), R"({"media_type":"application/json","size_bytes":4194305,"truncated":true})"},
      {shape("application/x-protobuf", big), R"({"media_type":"application/x-protobuf","size_bytes":4194305,"truncated":true,"unreadable":"too_large"})"},
      {shape("application/x-protobuf", pb, std::nullopt, true), R"({"media_type":"application/x-protobuf","size_bytes":2,"truncated":true})"},
      {shape("application/json", "not brotli", "br"), R"({"media_type":"application/json","size_bytes":10})"},
      {shape("application/json", "\xEF\xBB\xBF{}"), R"({"media_type":"application/json","size_bytes":5})"},
      {shape("application/json", "{} {}"), R"({"media_type":"application/json","size_bytes":5})"},
      {shape("application/json", R"({"a":1,"a":2})"), R"({"media_type":"application/json","size_bytes":13})"},
      {shape("application/json", ""), R"({"media_type":"application/json","size_bytes":0})"},
      {shape("application/vnd.api+json", "[]"), R"({"format":"json","media_type":"application/vnd.api+json","shape":{"length":0,"type":"array"},"size_bytes":2})"},
      {shape("application/protobuf", "not brotli", "br"), R"({"media_type":"application/protobuf","size_bytes":10,"unreadable":"encoding"})"},
      {shape("application/protobuf", "\x07"), R"({"media_type":"application/protobuf","size_bytes":1,"unreadable":"not_protobuf"})"},
      {shape("application/x-protobuf", ""), R"({"format":"protobuf","media_type":"application/x-protobuf","message":{"fields":{}},"size_bytes":0})"},
      {shape("application/proto", pb), R"({"format":"protobuf","media_type":"application/proto","message":{"fields":{"1":{"varint":{"count":1,"value":7}}}},"size_bytes":2})"},
      {shape("application/grpc", frame(0, pb), "gzip"), R"({"media_type":"application/grpc","size_bytes":7})"},
      {shape("application/grpc", frame(0, pb), "identity"),
       R"({"format":"frames","frames":{"count":1,"messages":[{"message":{"fields":{"1":{"varint":{"count":1,"value":7}}}}}],"sizes":[2],"unreadable":0},"media_type":"application/grpc","size_bytes":7})"},
      {shape("application/grpc", "abcd"), R"({"media_type":"application/grpc","size_bytes":4})"},
      {shape("application/grpc+json", frame(0, "{}") + "xy"),
       R"({"format":"frames","frames":{"count":1,"sizes":[2],"trailing_bytes":2},"media_type":"application/grpc+json","size_bytes":9})"},
      {shape("application/connect+json", frame(0, "{}")), R"({"format":"frames","frames":{"count":1,"sizes":[2]},"media_type":"application/connect+json","size_bytes":7})"},
      {shape("application/connect", pb), R"({"media_type":"application/connect","size_bytes":2})"},
      {shape("text/plain", "hello"), R"({"media_type":"text/plain","size_bytes":5})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(c.got.find("alice"), std::string::npos);
  }
}

TEST(BodyShape, ReadsTheDecodedSizeLimit) {
  const std::string at_limit = "\"" + std::string(kDecodedLimit - 2, 'a') + "\"";
  const std::string over = "\"" + std::string(kDecodedLimit - 1, 'a') + "\"";
  EXPECT_NE(shape("application/json", gzip(at_limit), "gzip").find("\"format\":\"json\""), std::string::npos);
  EXPECT_EQ(shape("application/json", gzip(over), "gzip").find("format"), std::string::npos);
  EXPECT_NE(shape("application/protobuf", gzip(std::string(kDecodedLimit + 1, '\0')), "gzip").find("\"unreadable\":\"too_large\""),
            std::string::npos);
}

TEST(DescribeBody, TakesTheCodingsFromTheHeaders) {
  const std::string m = pb_varint(1, 1);
  const HeaderList h = {{"content-type", "application/grpc"}, {"grpc-encoding", "gzip"}, {"content-type", "text/plain"}};
  const base::Json r = describe_body(h, frame(1, gzip(m)), false);
  EXPECT_EQ(r["frames"]["message_encoding"], "gzip");
  EXPECT_TRUE(r["frames"]["messages"][0].contains("message"));
  base::Json head = base::Json::object();
  body_header_keys(head, {{"Content-Type", "Text/HTML; charset=x"}, {"content-encoding", "GZIP"}, {"content-encoding", "br"}});
  EXPECT_EQ(compact(head), R"({"content_encoding":"gzip","content_type":"text/html"})");
}

std::string sse(std::string_view stream) { return shape("text/event-stream", stream); }

TEST(SseEvents, ShapesDataPayloadsByForm) {
  const std::string head = R"({"events":[)";
  const std::string tail_of = R"(],"format":"sse","media_type":"text/event-stream")";
  struct Case {
    std::string stream;
    std::string events;    // the content of the "events" array
    std::string counted = {};  // the counter keys between media_type and size_bytes
  };
  const std::string a_form = R"({"count":2,"shape":{"keys":{"a":{"type":"number"}},"type":"object"}})";
  const Case cases[] = {
      {"data: {\"a\":1}\n\ndata: {\"a\":2}\n\n", a_form},
      {"data:{\"a\":1}\r\n\r\ndata: {\"a\":2}", a_form},
      {"event: x\nid: 7\nretry: 1\n: comment\ndata: {\"a\":1}\n\ndata: {\"a\":2}\n\nevent: only\n\n", a_form},
      {"data: {\"a\":\ndata: 1}\n\n", R"({"count":1,"shape":{"keys":{"a":{"type":"number"}},"type":"object"}})"},
      {"data: {\"a\":1}\ndata: word\n\n", R"({"count":1,"shape":{"keys":{"a":{"type":"number"}},"type":"object"}})",
       ",\"non_json_events\":1"},
      {"data: [DONE]\n\n", "", ",\"non_json_events\":1"},
      {"data:  \"x\"\n\nDATA: 1\ndata\n\n", R"({"count":1,"shape":{"length":1,"type":"string"}})"},
  };
  for (const auto& c : cases) {
    const std::string want = head + c.events + tail_of + c.counted + ",\"size_bytes\":" + std::to_string(c.stream.size()) + "}";
    EXPECT_EQ(sse(c.stream), want) << c.stream;
  }
}

TEST(SseEvents, Keeps20FormsAndCountsTheRest) {
  std::string stream;
  for (int i = 0; i < 25; ++i) stream += "data: {\"k" + std::string(1, static_cast<char>('a' + i)) + "\":1}\n\n";
  stream += "data: {\"ka\":2}\n\n";
  const SseEvents ev = sse_events(stream);
  ASSERT_EQ(ev.forms.size(), 20u);
  EXPECT_EQ(ev.forms_omitted, 5u);
  EXPECT_EQ(ev.forms[0].count, 2u);
  const base::Json r = body_shape("text/event-stream", std::nullopt, std::nullopt, stream, false);
  EXPECT_EQ(r["events"].size(), 20u);
  EXPECT_EQ(r["forms_omitted"], 5);
}

}  // namespace
}  // namespace capture_shape
