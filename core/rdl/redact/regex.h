// The regular-expression engine of redaction: PCRE2 with UTF and Unicode properties
// (Unicode-aware \b, \w, \s and case folding), JIT-compiled, with match, depth and stack
// limits so that no text can make a match run away. A match that hits a limit reports an
// error; callers treat the text as unsafe (never as clean).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

struct pcre2_real_code_8;

namespace rdl::redact {

struct RegexMatch {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t begin = 0, end = 0;            // the whole match
  std::size_t g1_begin = npos, g1_end = npos;  // group 1; npos when it took no part
  bool has_group1() const { return g1_begin != npos; }
};

enum class MatchStatus : std::uint8_t { found, none, error };

class Regex {
 public:
  // Compiles `pattern` with UTF, UCP and invalid-UTF-8 tolerance, then JIT-compiles it
  // (the interpreter is used where JIT is unavailable). The error names the offset.
  static base::Result<Regex> compile(std::string_view pattern);

  Regex() = default;
  Regex(Regex&& other) noexcept : code_(other.code_) { other.code_ = nullptr; }
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  bool valid() const { return code_ != nullptr; }

  // The first match at or after byte `offset`.
  MatchStatus find(std::string_view subject, std::size_t offset, RegexMatch& out) const;

  // Calls fn(const RegexMatch&) for every match from left to right without overlap.
  // Returns false when a match reported an error (the scan stops there).
  template <class F>
  bool for_each(std::string_view subject, F&& fn) const {
    std::size_t offset = 0;
    RegexMatch m;
    while (offset <= subject.size()) {
      const MatchStatus st = find(subject, offset, m);
      if (st == MatchStatus::error) return false;
      if (st == MatchStatus::none) return true;
      fn(static_cast<const RegexMatch&>(m));
      offset = m.end > m.begin ? m.end : next_char(subject, m.end);
    }
    return true;
  }

  // Limits of every match.
  static constexpr std::uint32_t kMatchLimit = 10'000'000;
  static constexpr std::uint32_t kDepthLimit = 100'000;

  // While one lives, every match of the calling thread reports an error, as a match that
  // reached a limit does (tests use it to check that such a text never passes unscrubbed).
  class ScopedFailAllMatches {
   public:
    ScopedFailAllMatches();
    ~ScopedFailAllMatches();
    ScopedFailAllMatches(const ScopedFailAllMatches&) = delete;
    ScopedFailAllMatches& operator=(const ScopedFailAllMatches&) = delete;
  };

 private:
  static std::size_t next_char(std::string_view s, std::size_t pos);
  pcre2_real_code_8* code_ = nullptr;
};

// `text` with every regular-expression metacharacter escaped by a backslash.
std::string regex_escape(std::string_view text);

}  // namespace rdl::redact
