// Log-line redaction on any bytes. The output is valid UTF-8 when the input was, keeps
// every line feed, names no user after a /home/ or /Users/ root, and gives back no word
// that was an e-mail address as a whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/log_redact/log_redact.h"
#include "fuzz/fuzz_check.h"

namespace {

bool is_white(std::string_view s, std::size_t pos, std::size_t& len) {
  std::size_t p = pos;
  const char32_t cp = base::utf8::decode(s, p);
  len = p - pos;
  return base::unicode::is_white_space(cp);
}

bool wrapping(char c) { return std::string_view("!\"'(),;<>?[]").find(c) != std::string_view::npos; }

// After a home root there is nothing left of a user name: the text ends, a character that
// ends a name follows, the "~" of a name cut from a root that began at that character
// ("/home//home/x" gives "/home/~"), or a marker that replaced what followed the root (a
// name that began with a character ending names, such as "/home/,x", is left to the word
// rules, which may take the rest for a secret: "/home/[SECRET]").
void check_home_roots(std::string_view out) {
  for (std::string_view root : {std::string_view("/home/"), std::string_view("/Users/")}) {
    for (std::size_t at = out.find(root); at != std::string_view::npos; at = out.find(root, at + 1)) {
      const std::size_t next = at + root.size();
      if (next == out.size()) continue;
      const char c = out[next];
      std::size_t len = 0;
      const std::string_view rest = out.substr(next);
      FUZZ_CHECK(std::string_view("/\"'),]~").find(c) != std::string_view::npos || is_white(out, next, len) ||
                 rest.starts_with("[SECRET]") || rest.starts_with("[EMAIL]"));
    }
  }
}

// Calls fn on the core of every whitespace-separated word (wrapping punctuation trimmed).
template <class F>
void for_each_word_core(std::string_view text, F&& fn) {
  auto word = [&](std::string_view w) {
    std::size_t b = 0, e = w.size();
    while (b < e && wrapping(w[b])) ++b;
    while (e > b && wrapping(w[e - 1])) --e;
    if (e > b) fn(w.substr(b, e - b));
  };
  std::size_t start = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    if (is_white(text, pos, len)) {
      if (pos > start) word(text.substr(start, pos - start));
      start = pos + len;
    }
    pos += len;
  }
  if (text.size() > start) word(text.substr(start));
}

// A word that is an e-mail address as a whole (no key:value or key=value word) does not
// come out again.
void check_emails(std::string_view in, std::string_view out) {
  std::set<std::string_view> emails;
  for_each_word_core(in, [&](std::string_view core) {
    if (core.find_first_of(":=") == std::string_view::npos && log_redact::looks_like_email(core)) emails.insert(core);
  });
  if (emails.empty()) return;
  for_each_word_core(out, [&](std::string_view core) { FUZZ_CHECK(!emails.contains(core)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = log_redact::redact_line(text);
  if (base::utf8::valid(text)) FUZZ_CHECK(base::utf8::valid(out));
  FUZZ_CHECK(std::count(out.begin(), out.end(), '\n') == std::count(text.begin(), text.end(), '\n'));
  check_home_roots(out);
  check_emails(text, out);
  return 0;
}
