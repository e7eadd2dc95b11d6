#include "core/log_redact/log_redact.h"

#include <array>

#include "base/utf8.h"
#include "base/unicode.h"

namespace log_redact {
namespace {

constexpr std::string_view kEmail = "[EMAIL]";
constexpr std::string_view kSecret = "[SECRET]";

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_alpha(c) || ascii_digit(c); }
bool letter_or_digit(char32_t cp) { return base::unicode::is_alphabetic(cp) || base::unicode::is_numeric(cp); }
bool hex_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decodes the character at `pos` without advancing; `len` receives its byte length.
char32_t peek(std::string_view s, std::size_t pos, std::size_t& len) {
  std::size_t p = pos;
  const char32_t cp = base::utf8::decode(s, p);
  len = p - pos;
  return cp;
}

// ---- home paths -----------------------------------------------------------------------

// End of the user name that begins at `pos`: the first terminator or the end of the line.
std::size_t user_name_end(std::string_view line, std::size_t pos, bool backslash_ends) {
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == '/' || c == '"' || c == '\'' || c == ')' || c == ',' || c == ']') break;
    if (backslash_ends && c == '\\') break;
    std::size_t len = 0;
    const char32_t cp = peek(line, pos, len);
    if (base::unicode::is_white_space(cp)) break;
    pos += len;
  }
  return pos;
}

// Length of a path separator at `pos`: "/" or a run of backslashes (a JSON-escaped path
// doubles them); 0 when there is none.
std::size_t separator_len(std::string_view line, std::size_t pos) {
  if (pos >= line.size()) return 0;
  if (line[pos] == '/') return 1;
  std::size_t n = 0;
  while (pos + n < line.size() && line[pos + n] == '\\') ++n;
  return n;
}

// A drive-letter profile path at `pos` ("C:\Users\", "c:/users/", either separator, any
// case): returns the position where the user name begins, or 0 when there is none.
std::size_t drive_profile_name_start(std::string_view line, std::size_t pos) {
  if (pos + 1 >= line.size() || !ascii_alpha(line[pos]) || line[pos + 1] != ':') return 0;
  if (pos > 0 && ascii_alnum(line[pos - 1])) return 0;
  std::size_t j = pos + 2;
  const std::size_t s1 = separator_len(line, j);
  if (s1 == 0) return 0;
  j += s1;
  if (j + 5 > line.size() || !base::ascii::iequal(line.substr(j, 5), "users")) return 0;
  j += 5;
  const std::size_t s2 = separator_len(line, j);
  if (s2 == 0) return 0;
  return j + s2;
}

std::string cut_home_user_names(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (const std::size_t start = drive_profile_name_start(line, i); start != 0) {
      const std::size_t end = user_name_end(line, start, true);
      if (end > start) {
        out += '~';
        i = end;
        continue;
      }
    }
    std::size_t root = 0;
    if (line.substr(i).starts_with("/Users/")) root = 7;
    else if (line.substr(i).starts_with("/home/")) root = 6;
    if (root != 0) {
      const std::size_t start = i + root;
      const std::size_t end = user_name_end(line, start, false);
      if (end > start) {
        out += '~';
      } else {
        out.append(line.substr(i, root));
      }
      i = end;
      continue;
    }
    out += line[i];
    ++i;
  }
  return out;
}

// ---- words ----------------------------------------------------------------------------

bool is_wrapping(char c) {
  switch (c) {
    case '!': case '"': case '\'': case '(': case ')': case ',': case ';':
    case '<': case '>': case '?': case '[': case ']':
      return true;
    default:
      return false;
  }
}

bool is_secret_char(char c) {
  return ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// Credential-named keys: the fixed names, the credential header names, and any key that
// ends in "_token", "_secret" or "_key". A quote right after the key (a JSON member name
// written as one word with its value) does not hide it.
bool is_credential_key(std::string_view key) {
  while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
  const std::string k = base::ascii::lower(key);
  static constexpr std::array<std::string_view, 22> kNames = {
      "token", "access_token", "refresh_token", "authorization", "password", "passwd", "pwd",
      "secret", "apikey", "api_key", "key", "bearer", "cookie", "session",
      "proxy-authorization", "set-cookie", "x-api-key", "api-key", "x-auth-token",
      "x-access-token", "x-amz-security-token", "x-goog-api-key"};
  for (std::string_view n : kNames)
    if (k == n) return true;
  return ends_with(k, "_token") || ends_with(k, "_secret") || ends_with(k, "_key");
}

// Bare credential words that the agent also uses as log areas ("token: ", "session: ").
bool is_area_word(std::string_view key) {
  const std::string k = base::ascii::lower(key);
  return k == "token" || k == "session" || k == "secret" || k == "key";
}

// The word with characters that are not letters or digits trimmed from both ends,
// ASCII-lower-cased.
std::string scheme_word(std::string_view word) {
  std::size_t b = 0, e = word.size();
  while (b < e) {
    std::size_t len = 0;
    const char32_t cp = peek(word, b, len);
    if (letter_or_digit(cp)) break;
    b += len;
  }
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    const char32_t cp = peek(word, start, len);
    if (letter_or_digit(cp)) break;
    e = start;
  }
  return base::ascii::lower(word.substr(b, e - b));
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!hex_digit(s[i])) {
      return false;
    }
  }
  return true;
}

// ---- paths ----------------------------------------------------------------------------

// Characters of a path's folders and file name, and of its query string.
bool path_char(char c) {
  return ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80 || c == '/' || c == '.' || c == '-' || c == '_' ||
         c == '~' || c == ':' || c == ',' || c == '@';
}
bool query_char(char c) { return path_char(c) || c == '=' || c == '&' || c == '%' || c == '+'; }


// A folder or file name that is a credential: one that holds a run of 20 letters and
// digits with both (a key's random part, also the piece of a key cut at a "/"), or a JSON
// web token. Long names made of words and numbers ("ai.welvi.tarvik-desktop-S-1-22-1-
// 1000.hooks") are not.
bool name_is_secret(std::string_view name) {
  if (name.starts_with("eyJ") && looks_like_secret(name)) return true;
  std::size_t run = 0;
  bool digit = false, letter = false;
  for (const char c : name) {
    if (!ascii_alnum(c)) {
      run = 0;
      digit = letter = false;
      continue;
    }
    ++run;
    digit = digit || ascii_digit(c);
    letter = letter || ascii_alpha(c);
    if (run >= 20 && digit && letter) return true;
  }
  return false;
}

// Replaces what is secret in one `key=value` or bare part of a path or its query string.
void scrub_part(std::string_view part, std::string& out) {
  const std::size_t eq = part.find('=');
  if (eq != std::string_view::npos) {
    const std::string_view key = part.substr(0, eq);
    const std::string_view value = part.substr(eq + 1);
    out.append(part.substr(0, eq + 1));
    if (value.empty()) return;
    if (is_credential_key(key) || looks_like_secret(value)) out.append(kSecret);
    else if (looks_like_email(value)) out.append(kEmail);
    else out.append(value);
    return;
  }
  if (looks_like_email(part)) out.append(kEmail);
  else if (looks_like_secret(part)) out.append(kSecret);
  else out.append(part);
}

}  // namespace

bool looks_like_path(std::string_view text) {
  std::size_t start = 0;
  if (text.starts_with("/")) start = 1;
  else if (text.starts_with("~/")) start = 2;
  else return false;
  const std::size_t query = text.find('?');
  const std::string_view path = text.substr(0, query);
  for (char c : path)
    if (!path_char(c)) return false;
  if (query != std::string_view::npos)
    for (char c : text.substr(query + 1))
      if (!query_char(c)) return false;
  // The first folder is a name ("run", "tmp", ".config", "v1"), not the start of an
  // encoded token that happens to begin with a slash ("/9j/4AAQ…").
  if (start < path.size() && (ascii_digit(path[start]) || path[start] == ':' || path[start] == ',')) return false;
  return true;
}

std::string scrub_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  const std::size_t query = path.find('?');
  const std::string_view folders = path.substr(0, query);
  std::size_t pos = 0;
  while (pos <= folders.size()) {
    std::size_t slash = folders.find('/', pos);
    if (slash == std::string_view::npos) slash = folders.size();
    // "~" and the empty name before the leading slash stay as they are.
    const std::string_view name = folders.substr(pos, slash - pos);
    if (looks_like_email(name)) out.append(kEmail);
    else if (name_is_secret(name)) out.append(kSecret);
    else out.append(name);
    if (slash == folders.size()) break;
    out += '/';
    pos = slash + 1;
  }
  if (query == std::string_view::npos) return out;
  out += '?';
  std::string_view rest = path.substr(query + 1);
  for (;;) {
    const std::size_t amp = rest.find('&');
    scrub_part(rest.substr(0, amp), out);
    if (amp == std::string_view::npos) break;
    out += '&';
    rest.remove_prefix(amp + 1);
  }
  return out;
}

bool looks_like_email(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view after = text.substr(at + 1);
  if (after.find('.') == std::string_view::npos) return false;
  if (after.front() == '.') return false;
  return text.back() != '.';
}

bool looks_like_dotted_id(std::string_view text) {
  const std::size_t us = text.find('_');
  if (us == std::string_view::npos) return false;
  const std::string_view head = text.substr(0, us);
  const std::string_view tail = text.substr(us + 1);
  if (head.size() < 3 || head.size() > 50 || head.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t dot = head.find('.', start);
    if (dot == std::string_view::npos) dot = head.size();
    const std::string_view label = head.substr(start, dot - start);
    if (label.empty() || !ascii_alpha(label.front())) return false;
    for (char c : label)
      if (!ascii_alnum(c) && c != '-') return false;
    start = dot + 1;
  }
  if (tail.size() != 13) return false;
  for (char c : tail) {
    const bool ok = ascii_digit(c) || (c >= 'a' && c <= 'z' && c != 'i' && c != 'l' && c != 'o' && c != 'u');
    if (!ok) return false;
  }
  return true;
}

bool looks_like_secret(std::string_view text) {
  const std::size_t chars = base::utf8::count_scalars(text);
  if (chars <= 2) return false;
  if (text.starts_with("eyJ")) {
    std::size_t dots = 0;
    for (char c : text) dots += (c == '.');
    if (dots >= 2) return true;
  }
  if (chars < 32) return false;
  if (is_uuid(text)) return false;
  if (looks_like_dotted_id(text)) return false;
  bool digit = false, letter = false;
  for (char c : text) {
    if (!is_secret_char(c)) return false;
    digit = digit || ascii_digit(c);
    letter = letter || ascii_alpha(c);
  }
  return digit && letter;
}

void scrub_emails_and_secrets(std::string_view word, std::string& out, bool& next_is_secret) {
  const std::string scheme = scheme_word(word);
  const bool is_scheme = scheme == "bearer" || scheme == "basic";
  bool names_credential = false;  // a credential key with its separator and no value

  std::size_t b = 0, e = word.size();
  while (b < e && is_wrapping(word[b])) ++b;
  while (e > b && is_wrapping(word[e - 1])) --e;
  const std::string_view prefix = word.substr(0, b);
  const std::string_view core = word.substr(b, e - b);
  const std::string_view suffix = word.substr(e);

  auto replaced = [&](std::string_view with) {
    out.append(prefix);
    out.append(with);
    out.append(suffix);
  };

  if (core.empty()) {
    out.append(word);
  } else if (next_is_secret && !is_scheme) {
    replaced(kSecret);
  } else if (next_is_secret) {
    out.append(word);  // "Authorization: Bearer x": the scheme stays, the credential follows
  } else if (looks_like_path(core)) {
    // A path that reads as an e-mail address as a whole and has no name that is one
    // ("/x@y/a.b") is taken for one.
    const std::string scrubbed = scrub_path(core);
    replaced(scrubbed == core && looks_like_email(core) ? kEmail : std::string_view(scrubbed));
  } else {
    const std::size_t sep = core.find_first_of(":=");
    bool done = false;
    if (sep != std::string_view::npos && sep + 1 < core.size()) {
      const std::string_view key = core.substr(0, sep);
      const std::string_view value = core.substr(sep + 1);
      auto keyed = [&](std::string_view with) {
        out.append(prefix);
        out.append(looks_like_email(key) ? kEmail : key);  // "alice@example.com:…"
        out += core[sep];
        out.append(with);
        out.append(suffix);
        done = true;
      };
      if (is_credential_key(key)) {
        keyed(kSecret);
      } else if (looks_like_path(value) && !looks_like_email(key) && !looks_like_email(value)) {
        keyed(scrub_path(value));
      } else if (looks_like_email(value)) {
        keyed(kEmail);
      } else if (looks_like_secret(value)) {
        keyed(kSecret);
      } else if (looks_like_dotted_id(value) && !looks_like_secret(key) && !looks_like_email(key)) {
        out.append(word);
        done = true;
      }
    } else if (sep != std::string_view::npos && sep + 1 == core.size()) {
      // "password: x" hides the next word; but the agent's own log messages begin with an
      // area name and a colon ("token: refresh started", "session: not written"), so the
      // bare words that are also area names hide nothing after a colon.
      const std::string_view key = core.substr(0, sep);
      names_credential = is_credential_key(key) && !(core[sep] == ':' && is_area_word(key));
    }
    if (!done) {
      if (looks_like_email(core)) replaced(kEmail);
      else if (looks_like_secret(core)) replaced(kSecret);
      else out.append(word);
    }
  }
  next_is_secret = is_scheme || names_credential;
}

std::string redact_home_paths(std::string_view line) {
  const std::string cut = cut_home_user_names(line);
  std::string out;
  out.reserve(cut.size());
  const std::string_view s = cut;
  bool flag = false;
  std::size_t word_start = 0, pos = 0;
  while (pos < s.size()) {
    std::size_t len = 0;
    const char32_t cp = peek(s, pos, len);
    if (base::unicode::is_white_space(cp)) {
      if (pos > word_start) scrub_emails_and_secrets(s.substr(word_start, pos - word_start), out, flag);
      out.append(s.substr(pos, len));
      word_start = pos + len;
    }
    pos += len;
  }
  if (s.size() > word_start) scrub_emails_and_secrets(s.substr(word_start), out, flag);
  return out;
}

std::string redact_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out += redact_home_paths(text.substr(start));
      break;
    }
    out += redact_home_paths(text.substr(start, nl - start));
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace log_redact
