#include "hook/record.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "core/classifier/classify.h"
#include "core/rdl/mapping_doc/mapping_doc.h"

namespace hook_wire {
namespace {

using base::Json;

constexpr std::array<std::string_view, 13> kClaudeCodeKeys = {
    "session_id", "prompt_id",  "hook_event_name", "tool_name",   "tool_use_id", "permission_mode", "source",
    "reason",     "stop_hook_active", "duration_ms", "agent_type", "model",       "trigger"};

// Keys of a rule object whose text value is a payload path to copy.
constexpr std::array<std::string_view, 11> kCopiedPathKeys = {
    "by", "not", "gt0", "from", "lookup", "list_of", "tool_kind", "lookup_kind", "tool_category", "map_reject_by",
    "lookup_category"};

// A value that may be copied as it is: a boolean, a number or a text of at most 256 bytes.
bool copyable(const Json& v) {
  if (v.is_boolean() || v.is_number()) return true;
  return v.is_string() && v.get_ref<const std::string&>().size() <= kMaxCopiedText;
}

void add_prompt_labels(Json& record, std::string_view prompt) {
  const auto labels = classify_model::classify_prompt(prompt);
  if (labels.language) record["prompt__language"] = std::string(*labels.language);
  if (labels.intent) record["prompt__intent"] = std::string(*labels.intent);
  if (labels.task_domain) record["prompt__task_domain"] = std::string(*labels.task_domain);
}

void add_text_measures(Json& record, std::string_view key, std::string_view text) {
  record[std::string(key) + "__len"] = utf16_length(text);
  record[std::string(key) + "__lines"] = line_count(text);
}

bool is_skill_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '_';
}

// A scanner over JSON text that skips values without building them.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  void skip_ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  bool eat(char c) {
    skip_ws();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  std::size_t pos() const { return p_; }

  // A string literal; its raw text between the quotes.
  std::optional<std::string_view> string() {
    skip_ws();
    if (p_ >= t_.size() || t_[p_] != '"') return std::nullopt;
    const std::size_t begin = ++p_;
    if (!skip_string_body()) return std::nullopt;
    return t_.substr(begin, p_ - 1 - begin);
  }

  // Skips one value. Containers are skipped by their brackets alone (strings inside them
  // are respected); the part that is used is parsed strictly afterwards.
  bool value() {
    skip_ws();
    if (p_ >= t_.size()) return false;
    const char c = t_[p_];
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') return skip_container();
    const std::size_t begin = p_;
    while (p_ < t_.size() && std::string_view(",]} \t\n\r").find(t_[p_]) == std::string_view::npos) ++p_;
    return p_ > begin;
  }

 private:
  // From just after an opening quote to just after the closing one.
  bool skip_string_body() {
    for (;;) {
      const std::size_t q = t_.find('"', p_);
      if (q == std::string_view::npos) return false;
      std::size_t backslashes = 0;
      while (q - backslashes > p_ && t_[q - backslashes - 1] == '\\') ++backslashes;
      p_ = q + 1;
      if (backslashes % 2 == 0) return true;
    }
  }

  bool skip_container() {
    std::size_t depth = 0;
    while (p_ < t_.size()) {
      const char c = t_[p_++];
      if (c == '"') {
        if (!skip_string_body()) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

// The key text as the document means it: raw when it has no escape, else decoded.
bool key_equals(std::string_view raw, std::string_view key) {
  if (raw.find('\\') == std::string_view::npos) return raw == key;
  auto decoded = base::parse_strict("\"" + std::string(raw) + "\"");
  return decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key) {
  Scanner s(object_text);
  if (!s.eat('{')) return std::nullopt;
  if (s.eat('}')) return std::nullopt;
  for (;;) {
    auto name = s.string();
    if (!name || !s.eat(':')) return std::nullopt;
    s.skip_ws();
    const std::size_t begin = s.pos();
    if (!s.value()) return std::nullopt;
    if (key_equals(*name, key)) return object_text.substr(begin, s.pos() - begin);
    if (s.eat(',')) continue;
    return std::nullopt;
  }
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) units += base::utf8::decode(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}

std::size_t line_count(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  const std::size_t last = text.rfind('\n');
  const bool tail = last == std::string_view::npos ? !text.empty() : last + 1 < text.size();
  return std::max<std::size_t>(feeds + (tail ? 1 : 0), 1);
}

void add_field_path(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

void walk_rule_paths(const Json& rule, std::vector<std::string>& copied, std::vector<std::string>& text_keys,
                     std::vector<std::string>& hosts) {
  if (rule.is_array()) {
    for (const auto& item : rule) walk_rule_paths(item, copied, text_keys, hosts);
    return;
  }
  if (!rule.is_object()) return;
  // The members are kept in byte order of their keys.
  for (const auto& [key, value] : rule.get_ref<const Json::object_t&>()) {
    if (key == "host" && value.is_string()) {
      add_field_path(hosts, value.get_ref<const std::string&>());
    } else if (key == "length" && value.is_string()) {
      add_field_path(text_keys, value.get_ref<const std::string&>());
    } else if (value.is_string() &&
               std::find(kCopiedPathKeys.begin(), kCopiedPathKeys.end(), key) != kCopiedPathKeys.end()) {
      add_field_path(copied, value.get_ref<const std::string&>());
    } else if (key == "sum" && value.is_array()) {
      for (const auto& item : value)
        if (item.is_string()) add_field_path(copied, item.get_ref<const std::string&>());
    } else if (key == "match" && value.is_object()) {
      for (const auto& [mkey, mvalue] : value.get_ref<const Json::object_t&>()) {
        if (mkey == "exists") {
          if (mvalue.is_string()) add_field_path(copied, mvalue.get_ref<const std::string&>());
        } else if (mkey != "body") {
          add_field_path(copied, mkey);
        }
      }
    } else {
      walk_rule_paths(value, copied, text_keys, hosts);
    }
  }
}

RuntimeFieldPaths runtime_field_paths(const Json& doc, std::string_view runtime) {
  RuntimeFieldPaths paths;
  if (const Json* rules = rdl::mapping::hook_rules(doc, runtime))
    walk_rule_paths(*rules, paths.copied, paths.text_keys, paths.hosts);
  return paths;
}

RuntimeFieldPaths runtime_field_paths(std::string_view runtime) {
  // The hook program needs one runtime's rules of the document: only they are parsed.
  const std::string_view doc = rdl::mapping::document_text();
  std::optional<std::string_view> rules;
  if (auto hooks = member_text(doc, "hooks"))
    if (auto block = member_text(*hooks, runtime)) rules = member_text(*block, "rules");
  RuntimeFieldPaths paths;
  if (!rules) return paths;
  auto parsed = base::parse_strict(*rules);
  if (parsed && parsed->is_array()) walk_rule_paths(*parsed, paths.copied, paths.text_keys, paths.hosts);
  return paths;
}

std::optional<std::string> tool_input_skill(const Json& tool_input) {
  const std::string* skill = base::find_string(tool_input, "skill");
  if (!skill || skill->empty() || skill->size() > kMaxSkillName) return std::nullopt;
  if (!std::all_of(skill->begin(), skill->end(), is_skill_char)) return std::nullopt;
  return *skill;
}

Json claude_code_record(const Json& payload) {
  Json record = Json::object();
  if (!payload.is_object()) return record;
  for (auto key : kClaudeCodeKeys) {
    const Json* v = base::find_member(payload, key);
    if (v && copyable(*v)) record[std::string(key)] = *v;
  }
  if (const Json* effort = base::find_member(payload, "effort")) {
    const std::string* level = base::find_string(*effort, "level");
    if (level && level->size() <= kMaxEffortLevel) record["effort"] = Json{{"level", *level}};
  }
  const std::string* prompt = base::find_string(payload, "prompt");
  if (prompt) add_prompt_labels(record, *prompt);
  const std::string* tool_name = base::find_string(payload, "tool_name");
  if (tool_name && *tool_name == "Skill") {
    if (const Json* input = base::find_member(payload, "tool_input")) {
      if (auto skill = tool_input_skill(*input)) record["tool_input__skill"] = *skill;
    }
  }
  for (std::string_view key : {"prompt", "last_assistant_message"}) {
    if (const std::string* text = base::find_string(payload, key)) add_text_measures(record, key, *text);
  }
  return record;
}

Json build_record(std::string_view runtime, const Json& payload) {
  if (runtime == "claude_code") return claude_code_record(payload);
  Json record = Json::object();
  if (!payload.is_object()) return record;
  const RuntimeFieldPaths paths = runtime_field_paths(runtime);
  if (paths.copied.empty() && paths.text_keys.empty() && paths.hosts.empty()) return record;

  if (runtime == "cursor") {
    const std::string* email = base::find_string(payload, "user_email");
    if (email && email->find('@') != std::string::npos && email->size() <= kMaxCopiedText)
      record["user_email"] = *email;
  }
  for (const auto& path : paths.copied) {
    const Json* v = rdl::mapping::lookup_path(payload, path);
    if (v && copyable(*v)) record[path] = *v;
  }
  for (const auto& path : paths.hosts) {
    const Json* v = rdl::mapping::lookup_path(payload, path);
    if (!v || !v->is_string()) continue;
    auto host = rdl::mapping::url_host(v->get_ref<const std::string&>());
    if (host && host->size() <= kMaxHost) record[path + "__host"] = *host;
  }
  for (const auto& key : paths.text_keys) {
    const std::string* text = base::find_string(payload, key);
    if (!text) continue;
    if (key == "prompt") add_prompt_labels(record, *text);
    add_text_measures(record, key, *text);
  }
  return record;
}

}  // namespace hook_wire
