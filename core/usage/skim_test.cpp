#include "core/usage/skim.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.h"

namespace usage {
namespace {

using base::Json;

const std::vector<Keep> kKeep = {{"type", {}}, {"message", {{"id", {}}, {"usage", {}}}}};

// What the skim must give: the full parse reduced to the kept members.
Json reduce(const Json& full, const std::vector<Keep>& keep) {
  Json out = Json::object();
  for (const auto& k : keep) {
    const Json* v = base::find_member(full, k.name);
    if (!v) continue;
    out[std::string(k.name)] = !k.whole() && v->is_object() ? reduce(*v, k.members) : *v;
  }
  return out;
}

// Equal, and of the same kind at every node (Json's == takes 1 and 1u as equal, while the
// readers take only an unsigned integer as a counter).
void expect_same(const Json& a, const Json& b, const std::string& text) {
  ASSERT_EQ(a.type(), b.type()) << testing::PrintToString(text) << " at " << a.dump();
  if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << testing::PrintToString(text);
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
      ASSERT_EQ(it.key(), jt.key()) << testing::PrintToString(text);
      expect_same(it.value(), jt.value(), text);
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << testing::PrintToString(text);
    for (std::size_t i = 0; i < a.size(); ++i) expect_same(a[i], b[i], text);
  } else {
    ASSERT_EQ(a, b) << testing::PrintToString(text);
  }
}

// The skim accepts exactly the objects the full parser accepts, and keeps what it names.
void expect_like_full_parse(const std::string& text, std::size_t depth = base::kDefaultJsonDepth) {
  const auto full = base::parse_strict(text, depth);
  const auto skim = skim_object(text, kKeep, depth);
  const bool accepted = full && full->is_object();
  ASSERT_EQ(skim.has_value(), accepted) << testing::PrintToString(text);
  if (accepted) {
    expect_same(*skim, reduce(*full, kKeep), text);
  }
}

TEST(UsageSkim, AcceptsAndKeepsWhatTheFullParserDoes) {
  const std::string cases[] = {
      R"({"type":"assistant","message":{"id":"m","content":[{"type":"text","text":"a long answer"}],"usage":{"input_tokens":3}}})",
      R"(  {"message":{"usage":null,"id":7},"type":["kept","whole"]}  )",
      R"({"message":"not an object"})",
      R"({})",
      "\xEF\xBB\xBF{\"type\":\"bom\"}",
      R"({"type":"a","type":"b"})",                       // duplicate kept member
      R"({"x":{"k":1,"k":2}})",                           // duplicate in a skipped object
      R"({"x":{"\u006b":1,"k":2}})",                      // the same name, escaped
      R"({"ty\u0070e":"escaped name of a kept member"})",
      R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"a":18})",
      R"({"x":"\ud83d\ude00 pair"})",
      R"({"x":"\ud83d lone high"})",
      R"({"x":"\ude00 lone low"})",
      R"({"x":"\ud83d\u0041 high then no low"})",
      R"({"x":"\q bad escape"})",
      "{\"x\":\"raw \x01 control\"}",
      "{\"x\":\"tab\tinside\"}",
      R"({"x":"unterminated)",
      R"({"x":[1,2,]})",
      R"({"x":[,]})",
      R"({"x":-})",
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x":1e})",
      R"({"x":-0.5E+12,"y":1e-3,"z":123456789012345678901234567890})",
      R"({"x":tru})",
      R"({"x":nul,"y":1})",
      R"({"x":true false})",
      R"({"x":1} trailing)",
      R"({"x":1}})",
      R"([{"type":"array at the top"}])",
      R"("a string")",
      "",
      "{\"x\":1}\n",
      "{\"x\":\"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 utf-8 text that is long enough for the word loop\"}",
      "{\"x\":\"\\\\\\\"\\/\\b\\f\\n\\r\\t\"}",
      R"({"message":{"usage":{"a":{"b":{"c":[[[1]]]}}},"id":"deep kept"}})",
      // Numbers of every kind in kept members, at the edges of the integer ranges.
      R"({"type":0,"message":{"id":-0,"usage":{"u":18446744073709551615,"o":18446744073709551616,"n":-9223372036854775808,"m":-9223372036854775809}}})",
      R"({"type":[1,-1,1.0,1e2,-1E-2,0.5,true,false,null,"s","é
",{},[]],"message":{"usage":{"k":{"x":"y","z":[{}]}}}})",
      R"({"message":{"usage":{"a":1,"a":2}}})",  // duplicate inside a member kept whole
      R"({"message":{"usage":{"a":[1,}}}})",
  };
  for (const auto& c : cases) expect_like_full_parse(c);
}

// Numbers at the edges of a double's range, in a member that is walked over and in one
// that is kept: the full parser refuses one that overflows a double and takes one that
// underflows it, and so must the skim.
TEST(UsageSkim, NumbersBeyondADoublesRangeAsTheFullParser) {
  const std::string zeros(400, '0');
  const std::string numbers[] = {
      "1e400", "1e309", "-1e999", "1E+400", "1e308", "1.7976931348623157e308", "1.7976931348623159e308",
      "1.8e308", "-1.8e308", "17976931348623157e292", "0.1e310", "0.01e310", "0.0000e999", "0e99999999999999999999",
      "1e99999999999999999999", "1e-400", "-1e-99999999999999999999", "1" + zeros, "1" + zeros + "e-100",
      "1" + zeros.substr(0, 308), "9" + zeros.substr(0, 308), "0." + zeros + "1e400", "0." + zeros + "1e710",
      "123.456e306", "123.456e307",
  };
  for (const auto& n : numbers) {
    expect_like_full_parse("{\"a\":" + n + "}");
    expect_like_full_parse("{\"type\":" + n + "}");
    expect_like_full_parse("{\"message\":{\"usage\":{\"input_tokens\":" + n + "}}}");
    expect_like_full_parse("{\"x\":[" + n + ",1]}");
  }
}

TEST(UsageSkim, NestingLimitAsTheFullParser) {
  const auto nested = [](int n, const char* open, const char* close, const std::string& inner) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  for (std::size_t depth : {1u, 2u, 5u, 128u}) {
    for (int n : {0, 1, 3, 4, 126, 127, 128}) {
      expect_like_full_parse("{\"x\":" + nested(n, "[", "]", "1") + "}", depth);
      expect_like_full_parse("{\"message\":{\"usage\":" + nested(n, "{\"a\":", "}", "1") + "}}", depth);
    }
  }
}

// Random edits of real-looking lines: the skim and the full parser agree on each.
TEST(UsageSkim, AgreesWithTheFullParserOnEditedLines) {
  const std::string seeds[] = {
      R"({"type":"assistant","requestId":"r","message":{"id":"m","model":"x","content":[{"type":"text","text":"hi \"there\" \\ \u00e9"}],"usage":{"input_tokens":3,"cache_creation":{"ephemeral_5m_input_tokens":1}}}})",
      R"({"timestamp":"2025-01-01T00:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1.5e3},"total_token_usage":null}}})",
  };
  const char alphabet[] = "{}[]\",:\\ 0123456789.-+eEtrufalsn\t\nxu";
  std::mt19937 rng(7);
  std::size_t accepted = 0;
  for (const auto& seed : seeds) {
    for (int i = 0; i < 20000; ++i) {
      std::string s = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 3) {
          case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
          case 1: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
          default: s.erase(at, 1); break;
        }
      }
      if (!base::utf8::valid(s)) continue;
      const auto full = base::parse_strict(s);
      accepted += full && full->is_object();
      expect_like_full_parse(s);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(accepted, 1000u);  // the edits keep enough lines readable to compare what is kept
}

}  // namespace
}  // namespace usage
