#include "cli/capture_shape/protobuf.h"

#include <gtest/gtest.h>

#include "cli/capture_shape/capture_shape_testing.h"

namespace capture_shape {
namespace {

using namespace capture_shape::testing;

std::string body_json(std::string_view bytes) {
  const auto m = protobuf_body(bytes, "identity");
  return m ? compact(*m) : "unreadable " + std::string(unreadable_name(m.error()));
}

// A message `levels` deep: each level holds the next in field 1 and a varint in field 2,
// so that no payload reads as text.
std::string nested_message(int levels) {
  std::string m = pb_varint(2, 1);
  for (int i = 1; i < levels; ++i) m = pb_len(1, m) + pb_varint(2, 1);
  return m;
}

TEST(ProtobufBody, DescribesStructureOnly) {
  const std::pair<std::string, const char*> cases[] = {
      {pb_varint(1, 150), R"({"fields":{"1":{"varint":{"count":1,"value":150}}}})"},
      {pb_len(2, pb_varint(1, 150) + pb_fixed32(3)),
       R"({"fields":{"2":{"len":{"as":["message"],"count":1,"length":8,"message":{"fields":{"1":{"varint":{"count":1,"digits_max":3,"digits_min":3}},"3":{"fixed32":{"count":1}}}}}}}})"},
      {pb_varint(1, 99999), R"({"fields":{"1":{"varint":{"count":1,"value":99999}}}})"},
      {pb_varint(1, 100000), R"({"fields":{"1":{"varint":{"count":1,"large":1,"large_digits_max":6}}}})"},
      {pb_varint(1, UINT64_MAX), R"({"fields":{"1":{"varint":{"count":1,"large":1,"large_digits_max":20}}}})"},
      {pb_varint(1, 1) + pb_varint(1, 5) + pb_varint(1, 3), R"({"fields":{"1":{"varint":{"count":3,"value_max":5,"value_min":1}}}})"},
      {pb_len(1, "hello"), R"({"fields":{"1":{"len":{"as":["text"],"count":1,"length":5}}}})"},
      {pb_len(1, std::string("\xFF\x00", 2)), R"({"fields":{"1":{"len":{"as":["bytes"],"count":1,"length":2}}}})"},
      {pb_len(1, ""), R"({"fields":{"1":{"len":{"as":["empty"],"count":1,"length":0}}}})"},
      {pb_len(1, "hi") + pb_len(1, pb_varint(1, 1)),
       R"({"fields":{"1":{"len":{"as":["message","text"],"count":2,"length":2,"message":{"fields":{"1":{"varint":{"count":1,"digits_max":1,"digits_min":1}}}}}}}})"},
      {pb_fixed64(7) + pb_fixed64(7), R"({"fields":{"7":{"fixed64":{"count":2}}}})"},
      {pb_varint(10, 1) + pb_varint(2, 1), R"({"fields":{"10":{"varint":{"count":1,"value":1}},"2":{"varint":{"count":1,"value":1}}}})"},
      {pb_varint(4095, 1), R"({"fields":{"4095":{"varint":{"count":1,"value":1}}}})"},
      {"", R"({"fields":{}})"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(body_json(bytes), want) << want;
}

TEST(ProtobufBody, RefusesWhatIsNoMessage) {
  const std::string cases[] = {
      varint(0) + varint(1),                                 // field number 0
      varint(4096 << 3) + varint(1),                         // field number 4096
      varint(1 << 3 | 3) + varint(1 << 3 | 4),               // a group
      varint(1 << 3 | 6),                                    // undefined wire type
      varint(1 << 3) + std::string(10, '\x80') + '\x01',     // an 11-byte varint
      varint(1 << 3) + std::string(9, '\xFF') + '\x02',      // a 10th byte above 1
      varint(1 << 3 | 2) + varint(5) + "abc",                // a length past the end
      varint(1 << 3 | 5) + "ab",                             // fixed32 cut short
      varint(1 << 3),                                        // varint missing
  };
  for (const auto& bytes : cases) EXPECT_EQ(body_json(bytes), "unreadable not_protobuf");
  // At a nested level the same breach only makes the payload bytes.
  EXPECT_EQ(body_json(pb_len(1, varint(1 << 3 | 3) + '\x01')),
            R"({"fields":{"1":{"len":{"as":["bytes"],"count":1,"length":2}}}})");
}

TEST(ProtobufBody, TextIsClassifiedBeforeMessage) {
  // "(A" is printable text and also a well-formed message (field 5, varint 65).
  ASSERT_TRUE(parse_protobuf("(A", 2));
  EXPECT_EQ(body_json(pb_len(3, "(A")), R"({"fields":{"3":{"len":{"as":["text"],"count":1,"length":2}}}})");
}

TEST(ProtobufBody, CutsNestingAtDepth16) {
  const auto m = protobuf_body(nested_message(20), "identity");
  ASSERT_TRUE(m);
  const base::Json* node = &*m;
  for (int depth = 1; depth <= 16; ++depth) {
    ASSERT_TRUE(node->contains("fields")) << depth;
    node = &node->at("fields").at("1").at("len").at("message");
  }
  EXPECT_EQ(compact(*node), R"({"depth_cut":true})");
  // A payload at the limit that is no well-formed message is bytes.
  std::string bad = varint(1 << 3 | 3) + '\x01';
  for (int i = 0; i < 16; ++i) bad = pb_len(1, bad) + pb_varint(2, 1);
  const auto b = protobuf_body(bad, "identity");
  ASSERT_TRUE(b);
  node = &*b;
  for (int depth = 1; depth < 16; ++depth) node = &node->at("fields").at("1").at("len").at("message");
  EXPECT_EQ(compact(node->at("fields").at("1").at("len")), R"({"as":["bytes"],"count":1,"length":2})");
}

TEST(ProtobufBody, ListsThe200SmallestFields) {
  std::string m;
  for (int f = 250; f >= 1; --f) m += pb_varint(static_cast<std::uint64_t>(f), 1);
  const auto v = protobuf_body(m, "identity");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["fields"].size(), 200u);
  EXPECT_TRUE((*v)["fields"].contains("200"));
  EXPECT_FALSE((*v)["fields"].contains("201"));
  EXPECT_EQ((*v)["omitted_fields"], 50);
}

TEST(ProtobufBody, DecodesItsContentCoding) {
  EXPECT_EQ(compact(*protobuf_body(gzip(pb_varint(1, 7)), "gzip")), R"({"fields":{"1":{"varint":{"count":1,"value":7}}}})");
  EXPECT_EQ(protobuf_body("x", "br").error(), Unreadable::encoding);
  EXPECT_EQ(protobuf_body(gzip(std::string(kDecodedLimit + 1, '\0')), "gzip").error(), Unreadable::too_large);
}

std::string frames_json(std::string_view bytes, bool carrying, std::optional<std::string_view> enc = std::nullopt) {
  return compact(frames_shape(bytes, carrying, enc).first);
}

TEST(FramesShape, ReadsFramesAndTheirMessages) {
  const std::string m = pb_varint(1, 1);
  const std::string one = R"({"message":{"fields":{"1":{"varint":{"count":1,"value":1}}}}})";
  struct Case {
    std::string bytes;
    bool carrying;
    std::optional<std::string_view> enc;
    std::string want;
  };
  const Case cases[] = {
      {frame(0, m) + frame(0, m) + frame(0, m), true, std::nullopt,
       R"({"count":3,"messages":[)" + one + "," + one + "," + one + R"(],"sizes":[2,2,2],"unreadable":0})"},
      {frame(0, m) + "abcd", true, std::nullopt, R"({"count":1,"messages":[)" + one + R"(],"sizes":[2],"trailing_bytes":4,"unreadable":0})"},
      {frame(0, m) + frame(0, m).substr(0, 6), true, std::nullopt,
       R"({"count":1,"messages":[)" + one + R"(],"sizes":[2],"trailing_bytes":6,"unreadable":0})"},
      {frame(1, gzip(m)), true, "gzip",
       R"({"count":1,"message_encoding":"gzip","messages":[{"compressed":true,"message":{"fields":{"1":{"varint":{"count":1,"value":1}}}}}],"sizes":[)" +
           std::to_string(gzip(m).size()) + R"(],"unreadable":0})"},
      {frame(1, m), true, std::nullopt, R"({"count":1,"messages":[{"compressed":true,"unreadable":"encoding"}],"sizes":[2],"unreadable":1})"},
      {frame(1, m), true, "identity",
       R"({"count":1,"message_encoding":"identity","messages":[{"compressed":true,"unreadable":"encoding"}],"sizes":[2],"unreadable":1})"},
      {frame(1, m), true, "zstd",
       R"({"count":1,"message_encoding":"other","messages":[{"compressed":true,"unreadable":"encoding"}],"sizes":[2],"unreadable":1})"},
      {frame(2, "{}"), true, std::nullopt, R"({"count":1,"messages":[{"unreadable":"end_of_stream"}],"sizes":[2],"unreadable":0})"},
      {frame(128, "grpc-status:0"), true, std::nullopt,
       R"({"count":1,"messages":[{"unreadable":"end_of_stream"}],"sizes":[13],"unreadable":0})"},
      {frame(4, m), true, std::nullopt, R"({"count":1,"messages":[{"unreadable":"not_protobuf"}],"sizes":[2],"unreadable":1})"},
      {frame(0, "\x07"), true, std::nullopt, R"({"count":1,"messages":[{"unreadable":"not_protobuf"}],"sizes":[1],"unreadable":1})"},
      {frame(0, m) + "x", false, std::nullopt, R"({"count":1,"sizes":[2],"trailing_bytes":1})"},
      {"abcd", true, std::nullopt, R"({"count":0,"messages":[],"sizes":[],"trailing_bytes":4,"unreadable":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_json(c.bytes, c.carrying, c.enc), c.want);
}

TEST(FramesShape, Describes200FramesAndCountsTheRest) {
  std::string body;
  for (int i = 0; i < 250; ++i) body += frame(0, pb_varint(1, 1));
  const auto [v, count] = frames_shape(body, true, std::nullopt);
  EXPECT_EQ(count, 250u);
  EXPECT_EQ(v["count"], 250);
  EXPECT_EQ(v["sizes"].size(), 200u);
  EXPECT_EQ(v["messages"].size(), 200u);
  EXPECT_EQ(v["sizes_omitted"], 50);
  EXPECT_EQ(v["messages_omitted"], 50);
}

}  // namespace
}  // namespace capture_shape
