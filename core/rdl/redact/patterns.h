// The process-wide compiled patterns of redaction: the 16 secret patterns, the Unix and
// Windows path patterns, the entropy candidate pattern and the e-mail pattern. Each is
// compiled once, on first use (or at start-up through rdl::redact::prepare), and shared
// read-only by all threads.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/rdl/redact/regex.h"

namespace rdl::redact {

struct SecretPattern {
  Regex regex;
  int group = 0;  // 0: the whole match is the secret; 1: group 1 (the whole match when unset)
  // Characters of which a text must hold at least one for the pattern to match at all
  // (empty: no such test); a text without any of them is not searched.
  std::string_view needs_one_of;
};

// Entries 1 to 16 in order (index 0 is entry 1).
using SecretPatternSet = std::vector<SecretPattern>;

// The pattern texts, as compiled.
extern const std::string_view kSecretPatternTexts[16];
extern const std::string_view kPathPatternText;
extern const std::string_view kWindowsPathPatternText;
extern const std::string_view kEntropyPatternText;
extern const std::string_view kEmailPatternText;

// One-time builders (each call compiles afresh; the accessors below keep one result).
base::Result<SecretPatternSet> init_secret_patterns();
base::Result<Regex> init_path_pattern();
base::Result<Regex> init_windows_path_pattern();
base::Result<Regex> init_entropy_pattern();
base::Result<Regex> init_email_pattern();

// The shared compiled patterns. A pattern that does not compile is an internal fault that
// ends the process with "redaction pattern compiles", "path pattern compiles", "windows
// path pattern compiles", "entropy pattern compiles" or "email pattern compiles"; the
// start-up call of rdl::redact::prepare makes that happen at once, and a test keeps it
// from ever shipping.
const SecretPatternSet& secret_patterns();
const Regex& path_pattern();
const Regex& windows_path_pattern();
const Regex& entropy_pattern();
const Regex& email_pattern();

// The matches of the entropy candidate pattern ([A-Za-z0-9+/=_-]{32,}): exactly the maximal
// runs of those characters that are 32 or more long, found by one linear scan.
template <class F>
void for_each_entropy_candidate(std::string_view text, F&& fn) {
  auto in_class = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == '_' || c == '-';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!in_class(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && in_class(text[j])) ++j;
    if (j - i >= 32) fn(i, j);
    i = j;
  }
}

// A text the Windows path pattern can match holds ":/" or ":\" (a drive), two backslashes
// (a share) or "%" (%USERPROFILE%).
bool may_hold_windows_path(std::string_view text);

// One match of the e-mail pattern, found by a linear scan with exactly the pattern's
// semantics ([A-Za-z0-9._%+-]+@([A-Za-z0-9.-]+\.[A-Za-z]{2,}), leftmost-first, greedy),
// so that a long text with at signs cannot make the search quadratic.
struct EmailMatch {
  std::size_t begin = 0, end = 0;               // the address
  std::size_t domain_begin = 0, domain_end = 0;  // group 1
};
// The first address that begins at or after `offset`; false when there is none.
bool find_email(std::string_view text, std::size_t offset, EmailMatch& out);

}  // namespace rdl::redact
