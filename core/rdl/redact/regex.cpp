#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/rdl/redact/regex.h"

#include <pcre2.h>

namespace rdl::redact {
namespace {

constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
constexpr std::size_t kJitStackMax = 1024 * 1024;

// Match data, match context and JIT stack of one thread, made on first use.
struct ThreadMatchState {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  int fail_all = 0;

  ThreadMatchState() {
    data = pcre2_match_data_create(8, nullptr);
    context = pcre2_match_context_create(nullptr);
    jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    if (context) {
      pcre2_set_match_limit(context, Regex::kMatchLimit);
      pcre2_set_depth_limit(context, Regex::kDepthLimit);
      if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

base::Result<Regex> Regex::compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE err_off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   kCompileOptions, &err, &err_off, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    return base::fail("pattern does not compile at offset " + std::to_string(err_off) + ": " +
                      reinterpret_cast<const char*>(buf));
  }
  // Without JIT support the interpreter runs the same pattern under the same limits.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  Regex r;
  r.code_ = code;
  return r;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(code_);
    code_ = other.code_;
    other.code_ = nullptr;
  }
  return *this;
}

Regex::~Regex() { pcre2_code_free(code_); }

MatchStatus Regex::find(std::string_view subject, std::size_t offset, RegexMatch& out) const {
  if (code_ == nullptr) return MatchStatus::error;
  ThreadMatchState& st = thread_state();
  if (st.data == nullptr || st.context == nullptr || st.fail_all > 0) return MatchStatus::error;
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                             st.data, st.context);
  if (rc == PCRE2_ERROR_NOMATCH) return MatchStatus::none;
  if (rc < 0) return MatchStatus::error;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(st.data);
  const std::uint32_t pairs = pcre2_get_ovector_count(st.data);
  out.begin = ov[0];
  out.end = ov[1];
  out.g1_begin = out.g1_end = RegexMatch::npos;
  if (rc >= 2 && pairs >= 2 && ov[2] != PCRE2_UNSET) {
    out.g1_begin = ov[2];
    out.g1_end = ov[3];
  }
  return MatchStatus::found;
}

Regex::ScopedFailAllMatches::ScopedFailAllMatches() { ++thread_state().fail_all; }
Regex::ScopedFailAllMatches::~ScopedFailAllMatches() { --thread_state().fail_all; }

std::size_t Regex::next_char(std::string_view s, std::size_t pos) {
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

std::string regex_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\': case '^': case '$': case '.': case '|': case '?': case '*': case '+':
      case '(': case ')': case '[': case ']': case '{': case '}': case '-': case '#':
      case '/':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

}  // namespace rdl::redact
