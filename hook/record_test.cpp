#include "hook/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/classifier/classify.h"
#include "core/rdl/mapping_doc/mapping_doc.h"

namespace {

using base::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Json parse(std::string_view text) { return base::parse_strict(text).value(); }

TEST(ClaudeCodeRecord, KeepsPermittedKeysAndMeasuresTexts) {
  const Json payload = parse(R"({"session_id":"s1","prompt":"first line\nsecond \u00e4\u00f6\u00fc line","cwd":"/home/u/x",
    "tool_input":{"command":"rm -rf /"},"transcript_path":"/t","hook_event_name":"UserPromptSubmit",
    "stop_hook_active":true,"duration_ms":1234,"last_assistant_message":"ok"})");
  const Json r = hook_wire::claude_code_record(payload);
  EXPECT_EQ(r["session_id"], "s1");
  EXPECT_EQ(r["hook_event_name"], "UserPromptSubmit");
  EXPECT_EQ(r["stop_hook_active"], true);
  EXPECT_TRUE(base::json_equal(r["duration_ms"], Json(1234)));
  EXPECT_EQ(r["prompt__len"], 26);
  EXPECT_EQ(r["prompt__lines"], 2);
  EXPECT_EQ(r["last_assistant_message__len"], 2);
  EXPECT_EQ(r["last_assistant_message__lines"], 1);
  for (const char* gone : {"cwd", "prompt", "tool_input", "transcript_path", "last_assistant_message"})
    EXPECT_FALSE(r.contains(gone)) << gone;
  // The labels are the classifier's.
  const auto labels = classify_model::classify_prompt(payload["prompt"].get<std::string>());
  EXPECT_EQ(r.contains("prompt__language"), labels.language.has_value());
  EXPECT_EQ(r.contains("prompt__intent"), labels.intent.has_value());
  EXPECT_EQ(r.contains("prompt__task_domain"), labels.task_domain.has_value());
}

TEST(ClaudeCodeRecord, TextLimitsAndEffort) {
  Json p = Json::object();
  p["session_id"] = std::string(256, 'a');
  p["model"] = std::string(257, 'b');
  p["reason"] = Json::array();
  p["effort"] = parse(R"({"level":"high"})");
  Json r = hook_wire::claude_code_record(p);
  EXPECT_TRUE(r.contains("session_id"));
  EXPECT_FALSE(r.contains("model"));
  EXPECT_FALSE(r.contains("reason"));
  EXPECT_EQ(hook_wire::claude_code_record(p)["effort"], parse(R"({"level":"high"})"));
  for (const char* effort : {R"({"level":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})", R"({"level":3})", R"("high")"}) {
    p["effort"] = parse(effort);
    EXPECT_FALSE(hook_wire::claude_code_record(p).contains("effort")) << effort;
  }
  EXPECT_EQ(hook_wire::claude_code_record(parse("[1,2]")), Json::object());
}

TEST(ClaudeCodeRecord, SkillOfASkillToolCall) {
  auto skill_of = [](const char* payload) {
    const Json r = hook_wire::claude_code_record(parse(payload));
    return r.contains("tool_input__skill") ? r["tool_input__skill"].get<std::string>() : std::string("none");
  };
  EXPECT_EQ(skill_of(R"({"tool_name":"Skill","tool_input":{"skill":"pdf-tools:extract"}})"), "pdf-tools:extract");
  EXPECT_EQ(skill_of(R"({"tool_name":"Skill","tool_input":{"skill":"pdf tools"}})"), "none");
  EXPECT_EQ(skill_of(R"({"tool_name":"Skill","tool_input":{"skill":""}})"), "none");
  EXPECT_EQ(skill_of(R"({"tool_name":"skill","tool_input":{"skill":"pdf"}})"), "none");
  const std::string long_skill = R"({"tool_name":"Skill","tool_input":{"skill":")" + std::string(129, 'a') + R"("}})";
  EXPECT_EQ(skill_of(long_skill.c_str()), "none");
  const std::string max_skill = R"({"tool_name":"Skill","tool_input":{"skill":")" + std::string(128, 'a') + R"("}})";
  EXPECT_EQ(skill_of(max_skill.c_str()), std::string(128, 'a'));
}

TEST(TextMeasures, LengthsAndLines) {
  EXPECT_EQ(hook_wire::utf16_length("\xF0\x9F\x98\x80"), 2u);  // outside the BMP
  EXPECT_EQ(hook_wire::line_count("\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(hook_wire::utf16_length(""), 0u);
  EXPECT_EQ(hook_wire::line_count(""), 1u);
  EXPECT_EQ(hook_wire::line_count("a\n"), 1u);
  EXPECT_EQ(hook_wire::line_count("a\n\n"), 2u);
  EXPECT_EQ(hook_wire::line_count("\n"), 1u);
  EXPECT_EQ(hook_wire::line_count("a\nb"), 2u);
}

TEST(RuntimeFieldPaths, FromTheMappingDocument) {
  struct Want {
    const char* runtime;
    std::vector<std::string> copied, text_keys, hosts;
  } wants[] = {
      {"codex",
       {"source", "session_id", "hook_event_name", "turn_id", "tool_name", "tool_use_id", "agent_type"},
       {"prompt", "last_assistant_message"},
       {}},
      {"gemini_cli",
       {"source", "timestamp", "session_id", "hook_event_name", "reason", "tool_name",
        "llm_response.usageMetadata.toolUsePromptTokenCount", "llm_request.model",
        "llm_response.usageMetadata.cachedContentTokenCount", "llm_response.usageMetadata.promptTokenCount",
        "llm_response.usageMetadata.candidatesTokenCount", "llm_response.usageMetadata.thoughtsTokenCount",
        "llm_response.candidates[0].finishReason"},
       {"prompt", "prompt_response"},
       {}},
      {"cursor",
       {"is_background_agent", "model", "session_id", "hook_event_name", "reason", "conversation_id",
        "generation_id", "tool_name", "tool_use_id", "duration", "subagent_type"},
       {"prompt", "text"},
       {"url"}},
      {"copilot",
       {"source", "timestamp", "__session__", "hook_event_name", "reason", "toolName", "toolResult.resultType"},
       {"prompt"},
       {}},
  };
  for (const auto& w : wants) {
    const auto p = hook_wire::runtime_field_paths(w.runtime);
    // The order of the copied paths follows the document's attribute keys, which do not
    // change the record (its keys are sorted); the set is what matters.
    EXPECT_THAT(p.copied, ::testing::UnorderedElementsAreArray(w.copied)) << w.runtime;
    EXPECT_THAT(p.text_keys, ElementsAreArray(w.text_keys)) << w.runtime;
    EXPECT_THAT(p.hosts, ElementsAreArray(w.hosts)) << w.runtime;
    // The partial read of the document finds what the whole parsed document holds.
    const auto whole = hook_wire::runtime_field_paths(rdl::mapping::load_doc(), w.runtime);
    EXPECT_EQ(p.copied, whole.copied);
    EXPECT_EQ(p.text_keys, whole.text_keys);
    EXPECT_EQ(p.hosts, whole.hosts);
  }
  const auto none = hook_wire::runtime_field_paths("Claude_Code");
  EXPECT_TRUE(none.copied.empty() && none.text_keys.empty() && none.hosts.empty());
}

TEST(WalkRulePaths, EveryFormOfRuleValue) {
  std::vector<std::string> copied, text, hosts;
  hook_wire::walk_rule_paths(parse(R"([{"match":{"hook_event_name":"X","body":"b","exists":"e.f"},
      "attributes":{"a":{"from":"f1"},"b":{"length":"t1"},"c":{"host":"h1"},"d":{"sum":["s1","s2",3]},
                    "e":{"not":"n1","gt0":"g1","by":"f1"},"f":{"lookup":"l1","list_of":"lo1"}},
      "envelope":{"x":{"tool_kind":"k1","lookup_kind":"lk1","tool_category":"tc1","map_reject_by":"m1",
                       "lookup_category":"lc1","const":"not a path"}}}])"),
                             copied, text, hosts);
  // Members in byte order of their keys.
  EXPECT_THAT(copied, ElementsAre("f1", "s1", "s2", "g1", "n1", "lo1", "l1", "lc1", "lk1", "m1", "tc1", "k1",
                                  "e.f", "hook_event_name"));
  EXPECT_THAT(text, ElementsAre("t1"));
  EXPECT_THAT(hosts, ElementsAre("h1"));
}

TEST(MemberText, FindsRawValues) {
  EXPECT_EQ(hook_wire::member_text(R"({"a":1,"b":{"c":"x}\"y","d":[1,{"e":2}]},"c":true})", "b").value_or("-"),
            R"({"c":"x}\"y","d":[1,{"e":2}]})");
  EXPECT_EQ(hook_wire::member_text(R"( { "k\u0065y" : [ ] } )", "key").value_or("-"), "[ ]");
  EXPECT_FALSE(hook_wire::member_text(R"({"a":1})", "b"));
  EXPECT_FALSE(hook_wire::member_text(R"([1])", "a"));
  EXPECT_FALSE(hook_wire::member_text(R"({"a":"unterminated)", "b"));
}

TEST(BuildRecord, OtherRuntimes) {
  // Cursor: host of a URL with user information, mixed case and a port; e-mail with "@".
  Json r = hook_wire::build_record(
      "cursor", parse(R"({"hook_event_name":"beforeMCPExecution","url":"https://user:pw@API.Example.COM:8443/x?y",
                          "user_email":"dev@example.com","conversation_id":"c1","prompt":"hi"})"));
  EXPECT_EQ(r["url__host"], "api.example.com");
  EXPECT_FALSE(r.contains("url"));
  EXPECT_EQ(r["user_email"], "dev@example.com");
  EXPECT_EQ(r["conversation_id"], "c1");
  EXPECT_EQ(r["prompt__len"], 2);
  r = hook_wire::build_record("cursor", parse(R"({"url":"example.com/x","user_email":"nobody"})"));
  EXPECT_FALSE(r.contains("url__host"));
  EXPECT_FALSE(r.contains("user_email"));
  // Gemini: a path through an array.
  r = hook_wire::build_record("gemini_cli", parse(R"({"llm_response":{"candidates":[{"finishReason":"STOP"}]}})"));
  EXPECT_EQ(r, parse(R"({"llm_response.candidates[0].finishReason":"STOP"})"));
  // Copilot carries the session value the program set.
  r = hook_wire::build_record("copilot", parse(R"({"__session__":"copilot-1-2","toolName":"bash"})"));
  EXPECT_EQ(r, parse(R"({"__session__":"copilot-1-2","toolName":"bash"})"));
  // Codex: a prompt that is not a text gives nothing.
  r = hook_wire::build_record("codex", parse(R"({"prompt":42,"session_id":"s"})"));
  EXPECT_EQ(r, parse(R"({"session_id":"s"})"));
  // No rules: an empty record, whatever the payload.
  EXPECT_EQ(hook_wire::build_record("Claude_Code", parse(R"({"session_id":"s"})")), Json::object());
  EXPECT_EQ(hook_wire::build_record("codex", parse(R"("text")")), Json::object());
}

}  // namespace
