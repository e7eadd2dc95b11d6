// The carried mapping document: its blocks, rule ids, tables and lists, and its
// cross-references into the event contract and the hook program's field rules.
#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/rdl/contract.h"
#include "core/rdl/mapping_doc/mapping_doc.h"

namespace rdl::mapping {
namespace {

using base::Json;

const Json& doc() { return load_doc(); }

std::vector<std::string> ids_of(const Json& block) {
  std::vector<std::string> ids;
  for (const Json& rule : block.at("rules")) ids.push_back(rule.at("id").get<std::string>());
  return ids;
}

std::vector<std::string> strings(const Json& array) {
  std::vector<std::string> out;
  for (const Json& v : array) out.push_back(v.get<std::string>());
  return out;
}

struct BlockSpec {
  const char* source;
  const char* key;
  const char* collector;
  const char* runtime;
  const char* source_word;
  std::vector<std::string> ignore;  // otel blocks only
  std::vector<std::string> ids;
};

const std::vector<BlockSpec>& blocks() {
  static const std::vector<BlockSpec> b = {
      {"otel", "claude_code", "otel.claude_code", "claude-code", "otel_log",
       {"claude_code.managed_settings_resolved", "claude_code.hook_registered", "claude_code.hook_execution_start"},
       {"cc.otel.user_prompt", "cc.otel.api_request", "cc.otel.api_error", "cc.otel.tool_decision",
        "cc.otel.tool_result", "cc.otel.assistant_response", "cc.otel.mcp_server_connection", "cc.otel.plugin_loaded",
        "cc.otel.hook_execution_complete"}},
      {"otel", "codex", "otel.codex", "codex-cli", "otel_log",
       {"codex.startup_phase", "codex.websocket_connect", "codex.websocket_request", "codex.websocket_event",
        "codex.api_request", "codex.conversation_starts"},
       {"codex.otel.user_prompt", "codex.otel.sse_response_completed", "codex.otel.tool_result"}},
      {"otel", "copilot", "otel.copilot", "copilot", "otel_span", {}, {"copilot.otel.chat", "copilot.otel.execute_tool"}},
      {"otel", "gemini_cli", "otel.gemini_cli", "gemini-cli", "otel_log",
       {"gemini_cli.config", "gemini_cli.startup_stats", "gemini_cli.api_request"},
       {"gemini.otel.user_prompt", "gemini.otel.api_response", "gemini.otel.tool_call"}},
      {"hooks", "claude_code", "hook.claude_code", "claude-code", "hook", {},
       {"cc.hook.SessionStart", "cc.hook.SessionEnd", "cc.hook.UserPromptSubmit", "cc.hook.PreToolUse",
        "cc.hook.PostToolUse", "cc.hook.SkillActivated", "cc.hook.Stop"}},
      {"hooks", "codex", "hook.codex", "codex-cli", "hook", {},
       {"codex.hook.SessionStart", "codex.hook.UserPromptSubmit", "codex.hook.PreToolUse", "codex.hook.PostToolUse",
        "codex.hook.Stop", "codex.hook.PostCompact", "codex.hook.SubagentStart", "codex.hook.SubagentStop"}},
      {"hooks", "copilot", "hook.copilot", "copilot", "hook", {},
       {"copilot.hook.sessionStart", "copilot.hook.sessionEnd", "copilot.hook.userPromptSubmitted",
        "copilot.hook.preToolUse", "copilot.hook.postToolUse"}},
      {"hooks", "cursor", "hook.cursor", "cursor", "hook", {},
       {"cursor.hook.sessionStart", "cursor.hook.sessionEnd", "cursor.hook.beforeSubmitPrompt", "cursor.hook.preToolUse",
        "cursor.hook.postToolUse", "cursor.hook.beforeMCPExecution", "cursor.hook.afterMCPExecution",
        "cursor.hook.afterAgentResponse", "cursor.hook.subagentStart", "cursor.hook.subagentStop"}},
      {"hooks", "gemini_cli", "hook.gemini_cli", "gemini-cli", "hook", {},
       {"gemini.hook.SessionStart", "gemini.hook.SessionEnd", "gemini.hook.BeforeAgent", "gemini.hook.AfterAgent",
        "gemini.hook.BeforeTool", "gemini.hook.AfterTool", "gemini.hook.AfterModel"}},
      {"transcripts", "claude_code", "transcript.claude_code", "claude-code", "transcript", {},
       {"cc.transcript.user_prompt", "cc.transcript.model_request", "cc.transcript.tool_use",
        "cc.transcript.tool_result"}},
      {"transcripts", "codex", "transcript.codex", "codex-cli", "transcript", {},
       {"codex.rollout.token_count", "codex.rollout.token_usage_record", "codex.rollout.function_call",
        "codex.rollout.function_call_output"}},
      {"transcripts", "gemini_cli", "transcript.gemini_cli", "gemini-cli", "transcript", {},
       {"gemini.transcript.header", "gemini.transcript.user", "gemini.transcript.model_request",
        "gemini.transcript.tool_call"}},
  };
  return b;
}

TEST(MappingDocument, IdentityAndSections) {
  ASSERT_TRUE(doc().is_object()) << "the carried document does not parse";
  EXPECT_EQ(doc().at("name"), "rdl-mappings");
  EXPECT_EQ(doc().at("version"), "1.0");
  for (const char* section : {"otel", "hooks", "transcripts", "renames", "units", "valueMaps", "builtinTools",
                              "changelog", "description", "events_contract", "pins", "sourceShapes", "unmeasured",
                              "collectorPrecedence", "dedupe", "tokens", "cloudOtlp", "knownGaps", "ocsf", "ecs"})
    EXPECT_TRUE(doc().contains(section)) << section;
}

TEST(MappingDocument, BlocksAndRuleIds) {
  std::size_t rules = 0, blocks_seen = 0;
  std::set<std::string> all_ids;
  for (const auto& spec : blocks()) {
    SCOPED_TRACE(std::string(spec.source) + "." + spec.key);
    const Json& block = doc().at(spec.source).at(spec.key);
    EXPECT_EQ(block.at("collector"), spec.collector);
    EXPECT_EQ(block.at("runtime"), spec.runtime);
    EXPECT_EQ(block.at("source"), spec.source_word);
    EXPECT_EQ(block.at("surface"), "desktop");
    if (std::string_view(spec.source) == "otel") {
      if (spec.ignore.empty()) EXPECT_FALSE(block.contains("ignore"));
      else EXPECT_EQ(strings(block.at("ignore")), spec.ignore);
    }
    EXPECT_EQ(ids_of(block), spec.ids);
    for (const auto& id : spec.ids) EXPECT_TRUE(all_ids.insert(id).second) << "duplicate id " << id;
    rules += spec.ids.size();
    ++blocks_seen;
  }
  EXPECT_EQ(blocks_seen, 12u);
  EXPECT_EQ(rules, 66u);
  for (const char* source : {"otel", "hooks", "transcripts"}) {
    std::size_t n = 0;
    for (const auto& spec : blocks()) n += std::string_view(spec.source) == source;
    EXPECT_EQ(doc().at(source).size(), n) << source;
  }
}

TEST(MappingDocument, RuleConditionsFollowTheirIds) {
  for (const auto& spec : blocks()) {
    const Json& block = doc().at(spec.source).at(spec.key);
    for (const Json& rule : block.at("rules")) {
      const std::string id = rule.at("id");
      const std::string last = id.substr(id.rfind('.') + 1);
      const Json& match = rule.at("match");
      if (std::string_view(spec.source) == "hooks") {
        EXPECT_EQ(match.at("hook_event_name"), id == "cc.hook.SkillActivated" ? "PostToolUse" : last) << id;
        EXPECT_EQ(match.size(), id == "cc.hook.SkillActivated" || id == "gemini.hook.AfterModel" ? 2u : 1u) << id;
      } else if (std::string_view(spec.source) == "otel" && std::string_view(spec.key) == "claude_code") {
        EXPECT_EQ(match, Json({{"body", "claude_code." + last}})) << id;
      } else if (id == "codex.otel.sse_response_completed") {
        EXPECT_EQ(match, Json::parse(R"({"event.name":"codex.sse_event","event.kind":"response.completed",
                                         "exists":"input_token_count"})"));
      } else if (std::string_view(spec.key) == "codex" && std::string_view(spec.source) == "otel") {
        EXPECT_EQ(match, Json({{"event.name", "codex." + last}})) << id;
      } else if (std::string_view(spec.key) == "gemini_cli" && std::string_view(spec.source) == "otel") {
        EXPECT_EQ(match, Json({{"event.name", "gemini_cli." + last}})) << id;
      } else if (std::string_view(spec.key) == "copilot" && std::string_view(spec.source) == "otel") {
        // Spans of other tools carry the same operation names; the resource names the tool.
        EXPECT_EQ(match, Json({{"attributes.gen_ai.operation.name", last}, {"resource.service.name", "copilot-chat"}}))
            << id;
      }
    }
  }
  const Json& after_model = doc().at("hooks").at("gemini_cli").at("rules").back();
  EXPECT_EQ(after_model.at("match").at("exists"), "llm_response.candidates[0].finishReason");
  const Json& skill = doc().at("hooks").at("claude_code").at("rules").at(5);
  EXPECT_EQ(skill.at("match").at("tool_name"), "Skill");
  EXPECT_EQ(skill.at("multi"), true);
}

// The envelope operations every rule of a block carries.
TEST(MappingDocument, SharedEnvelopeOperations) {
  struct Shared {
    const char* source;
    const char* key;
    const char* envelope;  // members every rule of the block has, as JSON
  } shared[] = {
      {"otel", "claude_code", R"({"occurred_at":{"from":"event.timestamp"},"session_id":{"from":"session.id"},
          "turn_id":{"from":"prompt.id"},"tool_slug":{"const":"claude-code"},"provider":{"const":"anthropic"}})"},
      {"otel", "codex", R"({"occurred_at":{"from":"event.timestamp"},"session_id":{"from":"conversation.id"},
          "tool_slug":{"const":"codex-cli"},"provider":{"const":"openai"},"model":{"from":"model"}})"},
      {"otel", "copilot", R"({"occurred_at":{"from":"end_time"},"session_id":{"from":"gen_ai.conversation.id"},
          "tool_slug":{"const":"copilot"},"provider":{"const":"github.copilot"},
          "model":{"from":"gen_ai.response.model"},"trace_id":{"from":"trace_id"},"span_id":{"from":"span_id"}})"},
      {"otel", "gemini_cli", R"({"occurred_at":{"from":"event.timestamp"},"session_id":{"from":"session.id"},
          "turn_id":{"from":"prompt_id"},"tool_slug":{"const":"gemini-cli"},"provider":{"const":"gcp.gemini"},
          "model":{"from":"model"}})"},
      {"hooks", "claude_code", R"({"session_id":{"from":"session_id"},"turn_id":{"from":"prompt_id"},
          "tool_slug":{"const":"claude-code"},"provider":{"const":"anthropic"}})"},
      {"hooks", "codex", R"({"session_id":{"from":"session_id"},"tool_slug":{"const":"codex-cli"},
          "provider":{"const":"openai"}})"},
      {"hooks", "copilot", R"({"occurred_at":{"from":"timestamp"},"session_id":{"from":"__session__"},
          "tool_slug":{"const":"copilot"}})"},
      {"hooks", "cursor", R"({"tool_slug":{"const":"cursor"}})"},
      {"hooks", "gemini_cli", R"({"occurred_at":{"from":"timestamp"},"session_id":{"from":"session_id"},
          "tool_slug":{"const":"gemini-cli"},"provider":{"const":"gcp.gemini"}})"},
      {"transcripts", "claude_code", R"({"occurred_at":{"from":"timestamp"},"session_id":{"from":"sessionId"},
          "tool_slug":{"const":"claude-code"},"provider":{"const":"anthropic"}})"},
      {"transcripts", "codex", R"({"occurred_at":{"from":"timestamp"},"session_id":{"from":"__session__"},
          "tool_slug":{"const":"codex-cli"},"provider":{"const":"openai"}})"},
      {"transcripts", "gemini_cli", R"({"tool_slug":{"const":"gemini-cli"},"provider":{"const":"gcp.gemini"}})"},
  };
  for (const auto& s : shared) {
    const Json want = Json::parse(s.envelope);
    for (const Json& rule : doc().at(s.source).at(s.key).at("rules"))
      for (const auto& [k, v] : want.items())
        EXPECT_EQ(rule.at("envelope").value(k, Json()), v) << rule.at("id") << " " << k;
  }
  // The exceptions of the shared operations.
  const Json& cursor = doc().at("hooks").at("cursor").at("rules");
  for (const Json& rule : cursor) {
    const std::string id = rule.at("id");
    const bool session_rule = id == "cursor.hook.sessionStart" || id == "cursor.hook.sessionEnd";
    EXPECT_EQ(rule.at("envelope").at("session_id").at("from"), session_rule ? "session_id" : "conversation_id") << id;
    EXPECT_EQ(rule.at("envelope").contains("turn_id"), !session_rule) << id;
    EXPECT_EQ(rule.at("envelope").contains("model"), id != "cursor.hook.sessionEnd") << id;
  }
  for (const Json& rule : doc().at("hooks").at("codex").at("rules"))
    EXPECT_EQ(rule.at("envelope").contains("turn_id"), rule.at("id") != "codex.hook.SessionStart") << rule.at("id");
  const Json& header = doc().at("transcripts").at("gemini_cli").at("rules").at(0).at("envelope");
  EXPECT_EQ(header.at("occurred_at").at("from"), "startTime");
  EXPECT_EQ(header.at("session_id").at("from"), "sessionId");
}

// Every event type a rule can produce (directly or through a value map) and every
// attribute key a rule names is in the event contract, and on the event type's schema.
TEST(MappingDocument, EveryTypeAndAttributeIsInTheContract) {
  const contract::ContractIndex& contract = contract::load();
  std::size_t checked = 0;
  for (const auto& spec : blocks()) {
    for (const Json& rule : doc().at(spec.source).at(spec.key).at("rules")) {
      const std::string id = rule.at("id");
      std::vector<std::string> types;
      const Json& et = rule.at("event_type");
      if (et.is_string()) {
        types.push_back(et.get<std::string>());
      } else {
        const Json& map = doc().at("valueMaps").at(et.at("map").get<std::string>());
        for (const auto& [k, v] : map.items())
          if (!v.is_null()) types.push_back(v.get<std::string>());
        EXPECT_TRUE(map.contains("default")) << id;
      }
      for (const auto& type : types) {
        const contract::EventTypeEntry* entry = contract.find_type(type);
        ASSERT_NE(entry, nullptr) << id << " produces the unregistered type " << type;
        for (const auto& [key, op] : rule.at("attributes").items()) {
          EXPECT_TRUE(contract.attribute_schema(key)) << id << " names the unknown attribute " << key;
          EXPECT_TRUE(entry->attribute_keys.contains(key)) << id << ": " << type << " does not list " << key;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 200u);
}

TEST(MappingDocument, Renames) {
  EXPECT_EQ(doc().at("renames").at("rows"), Json::parse(R"({
      "gen_ai.system":"gen_ai.provider.name",
      "gen_ai.usage.prompt_tokens":"gen_ai.usage.input_tokens",
      "gen_ai.usage.completion_tokens":"gen_ai.usage.output_tokens",
      "gen_ai.usage.cache_read_input_tokens":"gen_ai.usage.cache_read.input_tokens",
      "gen_ai.usage.cache_creation_input_tokens":"gen_ai.usage.cache_write.input_tokens",
      "gen_ai.usage.reasoning_tokens":"gen_ai.usage.reasoning.output_tokens",
      "gen_ai.request.finish_reasons":"gen_ai.response.finish_reasons",
      "gen_ai.conversation.id":"session_id"})"));
}

TEST(MappingDocument, ValueMapsAndUnits) {
  const Json& maps = doc().at("valueMaps");
  EXPECT_EQ(maps.size(), 15u);
  EXPECT_EQ(maps.at("cc_query_source"), Json::parse(R"({"sdk":"main","repl_main_thread":"main","main":"main",
      "subagent":"subagent","compact":"compaction","compaction":"compaction","generate_session_title":"title",
      "title":"title","auxiliary":"auxiliary","classifier":"classifier","prefix:agent":"subagent","default":null})"));
  EXPECT_EQ(maps.at("cc_session_end"), Json::parse(R"({"clear":"clear","logout":"logout","prompt_input_exit":"exit",
      "resume":"resume","bypass_permissions_disabled":"error","other":null,"exit":"exit","default":null})"));
  EXPECT_EQ(maps.at("copilot_tool_result_type"), Json::parse(R"({"success":"ai.tool_call.completed",
      "failure":"ai.tool_call.failed","denied":"ai.tool_call.failed","default":"ai.tool_call.completed"})"));
  EXPECT_EQ(maps.at("gemini_tool_status").at("cancelled"), "ai.tool_call.failed");
  EXPECT_EQ(maps.at("cc_mcp_transport").at("default"), "other");
  const Json& units = doc().at("units");
  EXPECT_EQ(units.size(), 4u);
  auto unit = [&](const char* name) {
    const Json& u = units.at(name);
    return base::dump_compact(Json{{"op", u.at("op")}, {"by", u.at("by")}, {"round", u.value("round", Json())}});
  };
  EXPECT_EQ(unit("ms_to_s"), R"({"by":1000,"op":"div","round":null})");
  EXPECT_EQ(unit("usd_to_micro_usd"), R"({"by":1000000,"op":"mul","round":true})");
  EXPECT_EQ(unit("cents_to_micro_usd"), R"({"by":10000,"op":"mul","round":true})");
  EXPECT_EQ(unit("identity"), R"({"by":1,"op":"mul","round":null})");
}

TEST(MappingDocument, BuiltinToolLists) {
  const Json& tools = doc().at("builtinTools");
  EXPECT_EQ(tools.at("mcpPrefix"), "mcp__");
  std::map<std::string, std::size_t> counts;
  for (const auto& [runtime, entry] : tools.at("runtimes").items()) {
    std::set<std::string> names;
    for (const Json& t : entry.at("tools")) {
      EXPECT_TRUE(names.insert(t.at("name").get<std::string>()).second) << runtime << " lists twice " << t.at("name");
      EXPECT_TRUE(t.at("category").is_string());
    }
    counts[runtime] = names.size();
  }
  EXPECT_EQ(counts, (std::map<std::string, std::size_t>{
                        {"claude-code", 19}, {"codex-cli", 8}, {"copilot", 16}, {"cursor", 18}, {"gemini-cli", 12}}));
}

// The field-path lists the hook program derives from the hook rules (walked like the hook
// program walks them: arrays in order, object members in key order).
struct FieldPaths {
  std::vector<std::string> copied, text_keys, hosts;
};

void add(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

void walk(const Json& v, FieldPaths& out) {
  static const std::set<std::string> kPathKeys = {"by", "not", "gt0", "from", "lookup", "list_of", "tool_kind",
                                                  "lookup_kind", "tool_category", "map_reject_by", "lookup_category"};
  if (v.is_array()) {
    for (const Json& e : v) walk(e, out);
  } else if (v.is_object()) {
    for (const auto& [k, x] : v.items()) {
      if (k == "host" && x.is_string()) add(out.hosts, x);
      else if (k == "length" && x.is_string()) add(out.text_keys, x);
      else if (kPathKeys.contains(k) && x.is_string()) add(out.copied, x);
      else if (k == "sum" && x.is_array()) {
        for (const Json& e : x)
          if (e.is_string()) add(out.copied, e);
      } else if (k == "match" && x.is_object()) {
        for (const auto& [mk, mv] : x.items()) {
          if (mk == "exists") {
            if (mv.is_string()) add(out.copied, mv);
          } else if (mk != "body") {
            add(out.copied, mk);
          }
        }
      } else {
        walk(x, out);
      }
    }
  }
}

TEST(MappingDocument, HookFieldPaths) {
  auto paths = [](const char* runtime) {
    FieldPaths p;
    walk(*hook_rules(doc(), runtime), p);
    return p;
  };
  using V = std::vector<std::string>;
  FieldPaths codex = paths("codex");
  EXPECT_EQ(codex.copied, (V{"source", "session_id", "hook_event_name", "turn_id", "tool_name", "tool_use_id", "agent_type"}));
  EXPECT_EQ(codex.text_keys, (V{"prompt", "last_assistant_message"}));
  EXPECT_TRUE(codex.hosts.empty());
  FieldPaths cursor = paths("cursor");
  EXPECT_EQ(cursor.copied, (V{"is_background_agent", "model", "session_id", "hook_event_name", "reason", "conversation_id",
                              "generation_id", "tool_name", "tool_use_id", "duration", "subagent_type"}));
  EXPECT_EQ(cursor.text_keys, (V{"prompt", "text"}));
  EXPECT_EQ(cursor.hosts, (V{"url"}));
  FieldPaths copilot = paths("copilot");
  EXPECT_EQ(copilot.copied,
            (V{"source", "timestamp", "__session__", "hook_event_name", "reason", "toolName", "toolResult.resultType"}));
  EXPECT_EQ(copilot.text_keys, (V{"prompt"}));
  FieldPaths gemini = paths("gemini_cli");
  EXPECT_EQ(gemini.copied,
            (V{"source", "timestamp", "session_id", "hook_event_name", "reason", "tool_name", "llm_request.model",
               "llm_response.usageMetadata.cachedContentTokenCount", "llm_response.usageMetadata.promptTokenCount",
               "llm_response.usageMetadata.candidatesTokenCount", "llm_response.usageMetadata.thoughtsTokenCount",
               "llm_response.usageMetadata.toolUsePromptTokenCount", "llm_response.candidates[0].finishReason"}));
  EXPECT_EQ(gemini.text_keys, (V{"prompt", "prompt_response"}));
  EXPECT_TRUE(gemini.hosts.empty());
}

}  // namespace
}  // namespace rdl::mapping
