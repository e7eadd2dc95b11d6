#include "core/rdl/mapping_doc/mapping_doc.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include "base/embed.h"
#include "base/unicode.h"
#include "base/utf8.h"

TARVIK_EMBEDDED(rdl_mappings_json)

namespace rdl::mapping {
namespace {

std::atomic<int> g_load_count{0};

// Digits only, optionally preceded by "+", neither empty nor a lone sign, within u64.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    char32_t cp = base::utf8::decode(s, pos);
    if (!base::unicode::is_white_space(cp)) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    char32_t cp = base::utf8::decode(s, pos);
    if (pos != end || !base::unicode::is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view document_text() { return rdl_mappings_json_view(); }

const base::Json& load_doc() {
  static const base::Json doc = [] {
    g_load_count.fetch_add(1);
    auto parsed = base::parse_strict(document_text());
    return parsed ? std::move(*parsed) : base::Json(nullptr);
  }();
  return doc;
}

int load_count() { return g_load_count.load(); }

const base::Json* lookup_path(const base::Json& value, std::string_view path) {
  if (!value.is_object()) return nullptr;
  if (const base::Json* exact = base::find_member(value, path)) return exact;

  // "name[n]" array position, with an optional rest after the "]".
  const std::size_t open = path.find('[');
  if (open != std::string_view::npos && open > 0) {
    const std::size_t close = path.find(']', open + 1);
    if (close != std::string_view::npos) {
      if (auto index = parse_index(path.substr(open + 1, close - open - 1))) {
        const base::Json* array = lookup_path(value, path.substr(0, open));
        if (!array || !array->is_array() || *index >= array->size()) return nullptr;
        const base::Json& element = (*array)[static_cast<std::size_t>(*index)];
        std::string_view rest = path.substr(close + 1);
        if (rest.empty()) return &element;
        if (rest.front() == '.') rest.remove_prefix(1);
        return lookup_path(element, rest);
      }
    }
  }

  // Dotted split: the longest existing key prefix first.
  for (std::size_t dot = path.rfind('.'); dot != std::string_view::npos;
       dot = dot == 0 ? std::string_view::npos : path.rfind('.', dot - 1)) {
    if (const base::Json* member = base::find_member(value, path.substr(0, dot))) {
      if (const base::Json* found = lookup_path(*member, path.substr(dot + 1))) return found;
    }
  }
  return nullptr;
}

std::optional<std::string> url_host(std::string_view text) {
  std::string_view s = trim_white(text);
  const std::size_t scheme = s.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = s.substr(scheme + 3);
  const std::size_t end = authority.find_first_of("/?#");
  if (end != std::string_view::npos) authority = authority.substr(0, end);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  std::string_view host;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return base::unicode::to_lower(host);
}

base::Json clone_value(const base::Json& value) { return value; }

const base::Json* hook_rules(const base::Json& doc, std::string_view runtime_key) {
  const base::Json* hooks = base::find_member(doc, "hooks");
  const base::Json* block = hooks ? base::find_member(*hooks, runtime_key) : nullptr;
  const base::Json* rules = block ? base::find_member(*block, "rules") : nullptr;
  return rules && rules->is_array() ? rules : nullptr;
}

std::vector<std::string> hook_event_names(const base::Json& doc, std::string_view runtime_key) {
  std::vector<std::string> names;
  const base::Json* rules = hook_rules(doc, runtime_key);
  if (!rules) return names;
  for (const base::Json& rule : *rules) {
    const base::Json* match = base::find_member(rule, "match");
    const std::string* name = match ? base::find_string(*match, "hook_event_name") : nullptr;
    if (!name) continue;
    bool seen = false;
    for (const auto& n : names) seen = seen || n == *name;
    if (!seen) names.push_back(*name);
  }
  return names;
}

std::vector<std::string> hook_event_names(std::string_view runtime_key) {
  return hook_event_names(load_doc(), runtime_key);
}

}  // namespace rdl::mapping
