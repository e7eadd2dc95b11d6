#include "cli/adapter_contract/adapter_contract.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace adapter_contract {
namespace {

// One adapter object with `field` replaced by the JSON text `value` (or left out when
// `value` is empty).
std::string adapter_json(const std::string& field = "", const std::string& value = "", const std::string& agent = "a1") {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"agent", "\"" + agent + "\""},
      {"adapterVersion", "\"1.0.0\""},
      {"runtime", "\"node\""},
      {"ca_lever", "\"NODE_EXTRA_CA_CERTS\""},
      {"interceptHosts", "[\"api.example.com:443\"]"},
      {"bodySchema", "{\"pathPrefixes\":[\"/v1/x\"]}"},
  };
  std::string out = "{";
  bool placed = false;
  for (auto& [k, v] : fields) {
    std::string text = v;
    if (k == field) {
      placed = true;
      if (value.empty()) continue;
      text = value;
    }
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + text;
  }
  if (!placed && !field.empty()) out += ",\"" + field + "\":" + value;
  return out + "}";
}

std::string contract_of(const std::vector<std::string>& adapters) {
  std::string out = "{\"version\":\"1.5.0\",\"adapters\":[";
  for (std::size_t i = 0; i < adapters.size(); ++i) out += (i ? "," : "") + adapters[i];
  return out + "]}";
}

const std::string kInvalidA1 = "the cli-agent-adapters contract is invalid: adapter 'a1': ";

TEST(EmbeddedContract, HasTheFourAdaptersInOrderWithCrLfLines) {
  const std::string_view text = embedded_contract();
  ASSERT_NE(text.find("\r\n"), std::string_view::npos);
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    ASSERT_EQ(text[i - 1], '\r') << "a bare line feed at byte " << i;

  auto adapters = parse_contract(text);
  ASSERT_TRUE(adapters) << adapters.error().message;
  ASSERT_EQ(adapters->size(), 4u);
  const auto& a = *adapters;
  EXPECT_EQ(a[0], (AgentAdapter{"claude", "1.2.0", "node", "NODE_EXTRA_CA_CERTS", {"api.anthropic.com:443"},
                                {"/v1/messages"}, ResponseFormat::anthropic_messages}));
  EXPECT_EQ(a[1], (AgentAdapter{"gemini", "1.0.0", "node", "NODE_EXTRA_CA_CERTS",
                                {"cloudcode-pa.googleapis.com:443", "generativelanguage.googleapis.com:443"},
                                {"/v1internal:streamGenerateContent", "/v1internal:generateContent", "/v1beta/models/"},
                                ResponseFormat::gemini_generate_content}));
  EXPECT_EQ(a[2], (AgentAdapter{"codex", "1.0.0", "rust", "SSL_CERT_FILE", {"api.openai.com:443", "chatgpt.com:443"},
                                {"/v1/responses", "/backend-api/codex/responses"}, ResponseFormat::anthropic_messages}));
  EXPECT_EQ(a[3], (AgentAdapter{"cursor-agent", "1.0.0", "node", "NODE_EXTRA_CA_CERTS", {"api2.cursor.sh:443"},
                                {"/agent.v1.AgentService/Run"}, ResponseFormat::none}));
}

TEST(EmbeddedContract, KeepsTheTopLevelKeysAndTheSkippedFieldsInDocumentOrder) {
  const std::string_view text = embedded_contract();
  // The order of the top-level keys, and keys the reader skips, really are in the text.
  std::size_t at = 0;
  for (const char* key : {"\"version\"", "\"changelog\"", "\"description\"", "\"axisSeparation\"", "\"invariants\"",
                          "\"schema\"", "\"adapters\"", "\"followUps\""}) {
    const std::size_t p = text.find(key, at);
    ASSERT_NE(p, std::string_view::npos) << key;
    at = p;
  }
  auto doc = base::parse_strict(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["version"], "1.5.0");
  EXPECT_EQ((*doc)["invariants"].size(), 6u);
  EXPECT_EQ((*doc)["schema"].size(), 8u);
  for (const char* k : {"agent", "adapterVersion", "runtime", "ca_lever", "interceptHosts", "platforms", "platformFields",
                        "bodySchema"})
    EXPECT_TRUE((*doc)["schema"].contains(k)) << k;
  for (const char* k : {"note2", "note3", "note4"}) EXPECT_TRUE((*doc)["followUps"].contains(k)) << k;
  const auto& adapters = (*doc)["adapters"];
  EXPECT_EQ(adapters[0]["bodySchema"]["stripWrappers"], base::Json::array({"system-reminder"}));
  EXPECT_EQ(adapters[0]["bodySchema"]["promptFields"], base::Json::array({"$.messages[role=user].content"}));
  EXPECT_EQ(adapters[3]["bodySchema"]["promptFields"], base::Json::array());
  for (int i : {0, 1}) {
    EXPECT_TRUE(adapters[i]["platforms"].contains("macos"));
    EXPECT_EQ(adapters[i]["platforms"]["windows"]["provenance"], "documented");
  }
}

TEST(FindAdapter, MatchesTheNameExactly) {
  auto claude = find_adapter("claude");
  ASSERT_TRUE(claude) << claude.error().message;
  EXPECT_EQ(claude->agent, "claude");
  for (const char* name : {"Claude", "claude ", "claude-code", "", "CODEX"}) {
    auto r = find_adapter(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "no adapter for '" + std::string(name) +
                                     "' in the cli-agent-adapters contract (have: claude, gemini, codex, cursor-agent)");
  }
}

TEST(FindAdapter, AContractThatFailsMakesEveryLookupAndListingFailWithItsMessage) {
  const std::string broken = contract_of({adapter_json("runtime", "\"deno\"")});
  auto parsed = parse_contract(broken);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, kInvalidA1 + "runtime 'deno' is none of node, rust");
  for (const char* name : {"a1", "claude"}) EXPECT_EQ(find_adapter(name, broken).error().message, parsed.error().message);
  EXPECT_EQ(agent_names(broken).error().message, parsed.error().message);
}

TEST(AgentNames, AreTheShimAgentsTheContractHas) {
  EXPECT_EQ(agent_names().value(), (std::vector<std::string>{"claude", "cursor-agent"}));
  EXPECT_EQ(agent_names(contract_of({adapter_json("", "", "cursor-agent"), adapter_json("", "", "gemini")})).value(),
            std::vector<std::string>{"cursor-agent"});
  EXPECT_TRUE(agent_names(contract_of({adapter_json("", "", "claude-code")})).value().empty());
}

struct CheckCase {
  const char* what;
  std::string field;
  std::string value;  // JSON text; empty leaves the field out
  std::string agent;
  std::string message;  // empty: the contract is accepted
};

TEST(ParseContract, ChecksEachAdapterField) {
  const std::string a64(64, 'a'), a65(65, 'a');
  const std::string digits20(20, '7');
  const std::vector<CheckCase> cases = {
      {"64-byte agent", "", "", a64, ""},
      {"65-byte agent", "", "", a65, "the agent is not a slug ([a-z0-9-], starting with a letter or digit)"},
      {"agent ending in -", "", "", "ab-", ""},
      {"agent with --", "", "", "a--b", ""},
      {"agent starting with a digit", "", "", "9a", ""},
      {"agent starting with -", "", "", "-ab", "the agent is not a slug ([a-z0-9-], starting with a letter or digit)"},
      {"agent with upper case", "", "", "Ab", "the agent is not a slug ([a-z0-9-], starting with a letter or digit)"},
      {"empty agent", "", "", "", "the agent is not a slug ([a-z0-9-], starting with a letter or digit)"},
      {"version 0.0.0", "adapterVersion", "\"0.0.0\"", "a1", ""},
      {"version 10.20.30", "adapterVersion", "\"10.20.30\"", "a1", ""},
      {"version with twenty digits", "adapterVersion", "\"1.2." + digits20 + "\"", "a1", ""},
      {"version 1.2", "adapterVersion", "\"1.2\"", "a1", "adapterVersion '1.2' is no x.y.z version"},
      {"version 1.2.3.4", "adapterVersion", "\"1.2.3.4\"", "a1", "adapterVersion '1.2.3.4' is no x.y.z version"},
      {"version 1..3", "adapterVersion", "\"1..3\"", "a1", "adapterVersion '1..3' is no x.y.z version"},
      {"version 01.2.3", "adapterVersion", "\"01.2.3\"", "a1", "adapterVersion '01.2.3' is no x.y.z version"},
      {"version 1.2.x", "adapterVersion", "\"1.2.x\"", "a1", "adapterVersion '1.2.x' is no x.y.z version"},
      {"version v1.2.3", "adapterVersion", "\"v1.2.3\"", "a1", "adapterVersion 'v1.2.3' is no x.y.z version"},
      {"runtime rust", "runtime", "\"rust\"", "a1", ""},
      {"runtime Node", "runtime", "\"Node\"", "a1", "runtime 'Node' is none of node, rust"},
      {"ca_lever SSL_CERT_FILE", "ca_lever", "\"SSL_CERT_FILE\"", "a1", ""},
      {"ca_lever lower case", "ca_lever", "\"ssl_cert_file\"", "a1",
       "ca_lever 'ssl_cert_file' is none of NODE_EXTRA_CA_CERTS, SSL_CERT_FILE"},
      {"no intercept hosts", "interceptHosts", "[]", "a1", "interceptHosts is empty"},
      {"second intercept host bad", "interceptHosts", "[\"a.example.com:443\",\"*.example.com:443\"]", "a1",
       "interceptHosts entry '*.example.com:443' is no exact lower-case host:port (no wildcard, suffix or IP)"},
      {"no path prefixes", "bodySchema", "{\"pathPrefixes\":[]}", "a1", "bodySchema.pathPrefixes is empty"},
      {"empty path prefix", "bodySchema", "{\"pathPrefixes\":[\"/a\",\"\"]}", "a1",
       "bodySchema.pathPrefixes entry '' does not start with /"},
      {"prefix without slash", "bodySchema", "{\"pathPrefixes\":[\"v1\"]}", "a1",
       "bodySchema.pathPrefixes entry 'v1' does not start with /"},
      {"prefix /", "bodySchema", "{\"pathPrefixes\":[\"/\"]}", "a1", ""},
      {"responseFormat null", "bodySchema", "{\"pathPrefixes\":[\"/\"],\"responseFormat\":null}", "a1", ""},
      {"responseFormat none", "bodySchema", "{\"pathPrefixes\":[\"/\"],\"responseFormat\":\"none\"}", "a1", ""},
      {"responseFormat in capitals", "bodySchema", "{\"pathPrefixes\":[\"/\"],\"responseFormat\":\"NONE\"}", "a1",
       "bodySchema.responseFormat 'NONE' is none of anthropic-messages, gemini-generate-content, none"},
      // Checks run in order: the agent before the version.
      {"first failing check decides", "adapterVersion", "\"1\"", "-x",
       "the agent is not a slug ([a-z0-9-], starting with a letter or digit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_contract(contract_of({adapter_json(c.field, c.value, c.agent)}));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->front().agent, c.agent);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "the cli-agent-adapters contract is invalid: adapter '" + c.agent + "': " + c.message);
    }
  }
}

TEST(ParseContract, ResponseFormatsAndTheAbsentDefault) {
  const std::vector<std::pair<std::string, ResponseFormat>> cases = {
      {"", ResponseFormat::anthropic_messages},
      {",\"responseFormat\":null", ResponseFormat::anthropic_messages},
      {",\"responseFormat\":\"anthropic-messages\"", ResponseFormat::anthropic_messages},
      {",\"responseFormat\":\"gemini-generate-content\"", ResponseFormat::gemini_generate_content},
      {",\"responseFormat\":\"none\"", ResponseFormat::none},
  };
  for (const auto& [extra, format] : cases) {
    auto r = parse_contract(contract_of({adapter_json("bodySchema", "{\"pathPrefixes\":[\"/\"]" + extra + "}")}));
    ASSERT_TRUE(r) << extra << ": " << r.error().message;
    EXPECT_EQ(r->front().responseFormat, format) << extra;
  }
}

TEST(ParseContract, TheFirstInvalidAdapterDecidesAndDuplicatesFailAtTheSecond) {
  auto twice = parse_contract(contract_of({adapter_json(), adapter_json()}));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, kInvalidA1 + "the agent is listed twice");

  auto first_bad = parse_contract(contract_of({adapter_json("", "", "ok"), adapter_json("runtime", "\"x\""),
                                               adapter_json("", "", "-bad")}));
  ASSERT_FALSE(first_bad);
  EXPECT_EQ(first_bad.error().message, kInvalidA1 + "runtime 'x' is none of node, rust");

  auto none = parse_contract("{\"adapters\":[]}");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the cli-agent-adapters contract has no adapter");
}

struct ReadCase {
  const char* what;
  std::string text;
  std::string message;  // empty: read fine; otherwise the part after "cannot be read: "
};

TEST(ParseContract, ReadsOnlyTheShapeItKnows) {
  const std::string ok = adapter_json();
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  // The root object and `levels - 1` arrays inside an unknown key.
  auto nested = [&](int levels) {
    std::string text = "{\"x\":";
    for (int i = 1; i < levels; ++i) text += "[";
    for (int i = 1; i < levels; ++i) text += "]";
    return text + ",\"adapters\":[" + ok + "]}";
  };
  const std::string depth_128 = nested(128), depth_129 = nested(129);
  const std::vector<ReadCase> cases = {
      {"unknown keys, repeated, anywhere",
       "{\"future\":1,\"future\":[1,{\"a\":2}],\"adapters\":[" +
           adapter_json("platforms", "{\"macos\":{},\"macos\":{}}") + "],\"future\":null}",
       ""},
      {"unknown keys in bodySchema, repeated", "{\"adapters\":[" +
           adapter_json("bodySchema",
                        "{\"promptFields\":[],\"promptFields\":[\"$.a\"],\"pathPrefixes\":[\"/\"],\"stripWrappers\":[]}") +
           "]}",
       ""},
      {"nesting of exactly 128 levels", depth_128, ""},
      {"trailing white space", "{\"adapters\":[" + ok + "]} \t\r\n", ""},
      {"no adapters key", "{\"version\":\"1.5.0\"}", "missing field `adapters` in RawContract at line 1"},
      {"missing agent", "{\"adapters\":[" + adapter_json("agent", "") + "]}", "missing field `agent` in RawAdapter"},
      {"missing bodySchema", "{\"adapters\":[" + adapter_json("bodySchema", "") + "]}",
       "missing field `bodySchema` in RawAdapter"},
      {"missing pathPrefixes", "{\"adapters\":[" + adapter_json("bodySchema", "{\"responseFormat\":null}") + "]}",
       "missing field `pathPrefixes` in RawBodySchema"},
      {"a known key twice", "{\"adapters\":[" + adapter_json("runtime", "\"node\",\"runtime\":\"node\"") + "]}",
       "duplicate field `runtime` in RawAdapter"},
      {"adapters twice", "{\"adapters\":[" + ok + "],\"adapters\":[" + ok + "]}",
       "duplicate field `adapters` in RawContract"},
      {"root not an object", "[]", "invalid type: sequence, expected struct RawContract at line 1 column 1"},
      {"adapter not an object", "{\"adapters\":[\"claude\"]}",
       "invalid type: string, expected struct RawAdapter in the list `adapters`"},
      {"adapters not a list", "{\"adapters\":{}}", "invalid type: map, expected a sequence for `adapters` in RawContract"},
      {"agent a number", "{\"adapters\":[" + adapter_json("agent", "5") + "]}",
       "invalid type: integer, expected a string for `agent` in RawAdapter"},
      {"bodySchema a string", "{\"adapters\":[" + adapter_json("bodySchema", "\"x\"") + "]}",
       "invalid type: string, expected struct RawBodySchema for `bodySchema` in RawAdapter"},
      {"responseFormat a boolean", "{\"adapters\":[" + adapter_json("bodySchema", "{\"pathPrefixes\":[],\"responseFormat\":true}") + "]}",
       "invalid type: boolean, expected a string or null for `responseFormat` in RawBodySchema"},
      {"host entry a number", "{\"adapters\":[" + adapter_json("interceptHosts", "[443]") + "]}",
       "invalid type: integer, expected a string in the list `interceptHosts`"},
      {"too deep", "{\"x\":" + deep + ",\"adapters\":[]}", "recursion limit exceeded (more than 128 levels)"},
      {"nesting of 129 levels", depth_129, "recursion limit exceeded (more than 128 levels)"},
      {"text after the document", "{\"adapters\":[" + ok + "]} x", "syntax error while parsing value"},
      {"not JSON", "{\"adapters\":[", "syntax error while parsing value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_contract(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    const std::string prefix = "the cli-agent-adapters contract cannot be read: ";
    ASSERT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
}

TEST(ParseContract, ErrorsNameTheLineAndColumnOfTheFault) {
  const std::string text = "{\r\n  \"adapters\": [\r\n    {\"agent\": 7}\r\n  ]\r\n}\r\n";
  auto r = parse_contract(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "the cli-agent-adapters contract cannot be read: invalid type: integer, expected a string for `agent` in "
            "RawAdapter at line 3 column 16");
}

TEST(SplitHostPort, AcceptsOnlyExactLowerCaseNamesWithAPort) {
  const std::vector<std::pair<std::string, std::optional<std::pair<std::string, int>>>> cases = {
      {"api.anthropic.com:443", std::pair<std::string, int>{"api.anthropic.com", 443}},
      {"a.b:1", std::pair<std::string, int>{"a.b", 1}},
      {"x.example.com:65535", std::pair<std::string, int>{"x.example.com", 65535}},
      {"host.a1b:8443", std::pair<std::string, int>{"host.a1b", 8443}},
      {"a-b.c-d.com:443", std::pair<std::string, int>{"a-b.c-d.com", 443}},
      {"x.example.com:0", std::nullopt},
      {"x.example.com:0443", std::nullopt},
      {"x.example.com:65536", std::nullopt},
      {"x.example.com:+443", std::nullopt},
      {"x.example.com:", std::nullopt},
      {"x.example.com:100000", std::nullopt},
      {"x.example.com", std::nullopt},
      {"127.0.0.1:443", std::nullopt},
      {"localhost:443", std::nullopt},
      {"Api.example.com:443", std::nullopt},
      {"*.example.com:443", std::nullopt},
      {".example.com:443", std::nullopt},
      {"example.com.:443", std::nullopt},
      {"-a.example.com:443", std::nullopt},
      {"a-.example.com:443", std::nullopt},
      {"a..com:443", std::nullopt},
      {"host.123:443", std::nullopt},
      {"[::1]:443", std::nullopt},
      {":443", std::nullopt},
      {std::string(64, 'a') + ".com:443", std::nullopt},
  };
  for (const auto& [entry, want] : cases) {
    auto got = split_host_port(entry);
    if (!want) {
      EXPECT_FALSE(got) << entry;
      continue;
    }
    ASSERT_TRUE(got) << entry;
    EXPECT_EQ(got->first, want->first);
    EXPECT_EQ(got->second, want->second);
  }
  // 253 bytes of host are the most: three labels of 63, their dots and one of 61.
  const std::string label63(63, 'a');
  const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(host253.size(), 253u);
  EXPECT_TRUE(split_host_port(host253 + ":1"));
  EXPECT_FALSE(split_host_port(host253 + "b:1"));
}

}  // namespace
}  // namespace adapter_contract
