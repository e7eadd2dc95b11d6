#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/rdl/docs.h"

#include <pcre2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/embed.h"
#include "base/unicode.h"

TARVIK_EMBEDDED(tarvik_doc_personal_email_domains)
TARVIK_EMBEDDED(tarvik_doc_desktop_enrollment_contract)

namespace email_domains {
namespace {
std::atomic<int> g_loads{0};
}

std::string_view document_text() { return tarvik_doc_personal_email_domains_view(); }

DomainSet init_doc(std::string_view text) {
  DomainSet out;
  auto doc = base::parse_strict(text);
  if (!doc) return out;
  const base::Json* list = base::find_member(*doc, "domains");
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& d : *list) {
    if (d.is_string()) out.insert(base::ascii::lower(d.get_ref<const std::string&>()));
  }
  return out;
}

const DomainSet& personal_domains() {
  static const DomainSet set = [] {
    g_loads.fetch_add(1, std::memory_order_relaxed);
    return init_doc(document_text());
  }();
  return set;
}

bool is_personal(std::string_view lower_domain) {
  const DomainSet& s = personal_domains();
  return s.find(lower_domain) != s.end();
}

int load_count() { return g_loads.load(std::memory_order_relaxed); }

}  // namespace email_domains

namespace enrollment_contract {
namespace {
std::atomic<int> g_loads{0};
}

std::string_view document_text() { return tarvik_doc_desktop_enrollment_contract_view(); }

base::Json init_doc(std::string_view text) {
  auto doc = base::parse_strict(text);
  return doc ? std::move(*doc) : base::Json(nullptr);
}

const base::Json& doc() {
  static const base::Json value = [] {
    g_loads.fetch_add(1, std::memory_order_relaxed);
    return init_doc(document_text());
  }();
  return value;
}

int load_count() { return g_loads.load(std::memory_order_relaxed); }

}  // namespace enrollment_contract

namespace assets {
namespace {

const pcre2_code* tool_name_pattern() {
  static const pcre2_code* code = [] {
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kToolNamePattern.data()), kToolNamePattern.size(),
                                  PCRE2_DOLLAR_ENDONLY, &err, &offset, nullptr);
    if (c == nullptr) {
      std::fprintf(stderr, "tool-name pattern compiles\n");
      std::abort();
    }
    return c;
  }();
  return code;
}

}  // namespace

bool is_valid_tool_name(std::string_view name) {
  const pcre2_code* code = tool_name_pattern();
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  if (md == nullptr) return false;
  static const char kEmpty[] = "";
  const char* subject = name.empty() ? kEmpty : name.data();
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), name.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  return rc >= 0;
}

}  // namespace assets
