#include "core/rdl/redact/patterns.h"

#include <cstdio>
#include <cstdlib>

namespace rdl::redact {

const std::string_view kSecretPatternTexts[16] = {
    // 1 PEM private-key block, through the nearest private-key end marker or the end.
    R"(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?(?:-----END [A-Z ]*PRIVATE KEY-----|\z))",
    // 2 AWS access key id (long-term and temporary).
    R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)",
    // 3 GitHub tokens.
    R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}\b)",
    // 4 GitHub fine-grained personal access token.
    R"(\bgithub_pat_[A-Za-z0-9_]{22,}\b)",
    // 5 Slack tokens.
    R"(\bxox[abprs]-[A-Za-z0-9-]{10,}\b)",
    // 6 Stripe secret and restricted keys.
    R"(\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,}\b)",
    // 7 AI model vendors' secret API keys.
    R"(\bsk-(?:ant-)?[A-Za-z0-9_-]{20,})",
    // 8 Google API key.
    R"(\bAIza[A-Za-z0-9_-]{35}\b)",
    // 9 Notion integration tokens.
    R"(\b(?:secret|ntn)_[A-Za-z0-9]{40,}\b)",
    // 10 JSON Web Token.
    R"(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)",
    // 11 Bearer credentials.
    R"((?i)\bbearer\s+([A-Za-z0-9._~+/=-]{16,}))",
    // 12 Password in the user information of a URL.
    R"((?i)\b[a-z][a-z0-9+.-]*://[^\s/:@]*:([^\s/@]+)@)",
    // 13 Key-value assignments of secret-named keys.
    R"((?i)(?:password|passwd|pwd|secret|token|api[_-]?key|apikey|access[_-]?key|client[_-]?secret|private[_-]?key)["']?\s*[:=]\s*["']?([^\s"',;&]{6,}))",
    // 14 Command-line options that carry a secret.
    R"((?i)--(?:password|passwd|token|secret|api-?key|access-?token|auth-?token|client-?secret)(?:=|\s+)["']?([^\s"'-][^\s"']*))",
    // 15 Query parameters that carry a secret.
    R"((?i)[?&](?:key|api_key|apikey|token|access_token|auth|password|secret|sig|signature)=([^&\s"']{4,}))",
    // 16 API-key headers written as text.
    R"((?i)\b(?:x-api-key|api-key|x-auth-token|x-access-token|x-amz-security-token|x-goog-api-key)\s*:\s*["']?([^\s"']{6,}))",
};

const std::string_view kPathPatternText =
    R"((?:~|/Users/[^/\s'"]+|/home/[^/\s'"]+|/private|/var|/tmp|/Applications|/opt|/Library|/System|/Volumes|/usr|/etc|/root)/[^\s'"]*)";
const std::string_view kWindowsPathPatternText =
    R"(\b[A-Za-z]:[\\/][^\s'"][^\s'"]*|\\\\[^\s'"\\/]+\\[^\s'"\\/]+[^\s'"]*|(?i:%USERPROFILE%)[\\/][^\s'"]*)";
const std::string_view kEntropyPatternText = R"([A-Za-z0-9+/=_-]{32,})";
const std::string_view kEmailPatternText = R"([A-Za-z0-9._%+-]+@([A-Za-z0-9.-]+\.[A-Za-z]{2,}))";

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal internal fault: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

template <class T>
T must(base::Result<T> r, const char* what) {
  if (!r) fatal(what);
  return std::move(*r);
}

bool local_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '%' || c == '+' || c == '-';
}
bool domain_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

base::Result<SecretPatternSet> init_secret_patterns() {
  SecretPatternSet set;
  set.reserve(16);
  for (int i = 0; i < 16; ++i) {
    auto r = Regex::compile(kSecretPatternTexts[i]);
    if (!r) return base::fail("secret pattern " + std::to_string(i + 1) + ": " + r.error().message);
    // Entries 13 to 16 need a separator, an option dash, a query character or a colon.
    static constexpr std::string_view kNeeds[16] = {"", "", "", "", "", "", "", "", "", "", "", "", ":=", "-", "?&", ":"};
    set.push_back(SecretPattern{std::move(*r), i >= 10 ? 1 : 0, kNeeds[i]});
  }
  return set;
}

base::Result<Regex> init_path_pattern() { return Regex::compile(kPathPatternText); }
base::Result<Regex> init_windows_path_pattern() { return Regex::compile(kWindowsPathPatternText); }
base::Result<Regex> init_entropy_pattern() { return Regex::compile(kEntropyPatternText); }
base::Result<Regex> init_email_pattern() { return Regex::compile(kEmailPatternText); }

const SecretPatternSet& secret_patterns() {
  static const SecretPatternSet set = must(init_secret_patterns(), "redaction pattern compiles");
  return set;
}
const Regex& path_pattern() {
  static const Regex r = must(init_path_pattern(), "path pattern compiles");
  return r;
}
const Regex& windows_path_pattern() {
  static const Regex r = must(init_windows_path_pattern(), "windows path pattern compiles");
  return r;
}
const Regex& entropy_pattern() {
  static const Regex r = must(init_entropy_pattern(), "entropy pattern compiles");
  return r;
}
const Regex& email_pattern() {
  static const Regex r = must(init_email_pattern(), "email pattern compiles");
  return r;
}

bool may_hold_windows_path(std::string_view t) {
  return t.find('%') != std::string_view::npos || t.find(":/") != std::string_view::npos ||
         t.find(":\\") != std::string_view::npos || t.find("\\\\") != std::string_view::npos;
}

bool find_email(std::string_view s, std::size_t offset, EmailMatch& out) {
  // A match uses the first at sign after its start, and every character between its start
  // and that at sign is a local character; so the leftmost match is found at sign by at
  // sign: it begins where the run of local characters before the at sign begins.
  std::size_t run_start = offset;  // start of the current run of local characters
  for (std::size_t at = s.find('@', offset); at != std::string_view::npos; at = s.find('@', at + 1)) {
    std::size_t b = at;
    while (b > run_start && local_char(s[b - 1])) --b;
    run_start = at + 1;
    if (b == at) continue;  // no local part
    // Domain: the greedy [A-Za-z0-9.-]+ backs off to the rightmost dot that has a
    // non-empty run before it and two letters after it; the letters then run on.
    std::size_t d_end = at + 1;
    while (d_end < s.size() && domain_char(s[d_end])) ++d_end;
    for (std::size_t dot = d_end; dot-- > at + 2;) {
      if (s[dot] != '.') continue;
      if (dot + 2 >= d_end || !ascii_letter(s[dot + 1]) || !ascii_letter(s[dot + 2])) continue;
      std::size_t e = dot + 1;
      while (e < s.size() && ascii_letter(s[e])) ++e;
      out.begin = b;
      out.end = e;
      out.domain_begin = at + 1;
      out.domain_end = e;
      return true;
    }
  }
  return false;
}

}  // namespace rdl::redact
