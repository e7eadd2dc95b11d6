#include "core/browsers/ai_related.h"

#include "core/catalog/lookups.h"
#include "base/unicode.h"

namespace browsers {
const std::vector<std::string_view>& ai_keywords() {
  static const std::vector<std::string_view> k = {"chatgpt", "openai",     "claude",       "anthropic", "gemini",
                                                  "copilot", "perplexity", "mistral",      "deepseek",  "grok",
                                                  "ai assistant", "ai chat", "gpt",        "llm",       "cursor",
                                                  "codeium", "tabnine",    "ai writing",   "ai summar"};
  return k;
}

bool is_ai_related(std::string_view name, const std::vector<std::string>& host_permissions) {
  const std::string lower = base::ascii::lower(name);
  for (auto k : ai_keywords())
    if (lower.find(k) != std::string::npos) return true;
  const auto& domains = catalog::init_ai_domains();
  for (const auto& entry : host_permissions) {
    std::string_view host = entry;
    if (auto p = host.find("://"); p != std::string_view::npos) host.remove_prefix(p + 3);
    host = host.substr(0, host.find_first_of(":/"));
    while (host.starts_with("*.")) host.remove_prefix(2);
    if (host.empty()) continue;
    const std::string h = base::ascii::lower(host);
    for (const auto& d : domains) {
      if (h == d || (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.')) return true;
    }
  }
  return false;
}

}  // namespace browsers
