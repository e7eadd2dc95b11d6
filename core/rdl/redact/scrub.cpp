#include "core/rdl/redact/scrub.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/utf8.h"
#include "core/rdl/redact/patterns.h"

namespace rdl::redact {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The last dot-separated segment, ASCII-lower-cased.
std::string last_segment(std::string_view key) {
  const std::size_t dot = key.rfind('.');
  std::string seg(dot == std::string_view::npos ? key : key.substr(dot + 1));
  for (char& c : seg) c = ascii_lower(c);
  return seg;
}

bool is_sensitive_header_name(std::string_view seg) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "authorization", "proxy-authorization", "cookie",       "set-cookie",           "x-api-key",
      "api-key",       "x-auth-token",        "x-access-token", "x-amz-security-token", "x-goog-api-key"};
  return std::find(kNames.begin(), kNames.end(), seg) != kNames.end();
}

bool is_container_name(std::string_view seg) { return seg == "env" || seg == "headers" || seg == "cookies"; }

// One fast search per wanted character (a set search would test every character of the
// text against the set).
bool holds_any(std::string_view text, std::string_view chars) {
  for (char c : chars)
    if (text.find(c) != std::string_view::npos) return true;
  return false;
}

struct Span {
  std::size_t begin, end;
};

// Random-looking run: not a known identifier prefix, letters and digits mixed, not pure
// hexadecimal, and at least 4.2 bits of entropy per byte.
bool random_looking(std::string_view run) {
  static constexpr std::array<std::string_view, 14> kPrefixes = {
      "chatcmpl-", "cmpl-", "resp_", "msg_", "toolu_", "call_", "req_", "run_", "thread_", "asst_", "item_", "gen-",
      "chat_", "response_"};
  for (std::string_view p : kPrefixes)
    if (run.starts_with(p)) return false;
  bool letter = false, digit = false, all_hex = true;
  for (char c : run) {
    letter = letter || ascii_letter(c);
    digit = digit || ascii_digit(c);
    all_hex = all_hex && hex_digit(c);
  }
  if (!letter || !digit || all_hex) return false;
  std::array<std::size_t, 256> counts{};
  for (char c : run) ++counts[static_cast<unsigned char>(c)];
  double h = 0.0;
  const double n = static_cast<double>(run.size());
  for (std::size_t k : counts) {
    if (k == 0) continue;
    const double p = static_cast<double>(k) / n;
    h -= p * std::log2(p);
  }
  return h >= 4.2;
}

std::string secret_mark(ScrubContext& ctx, std::string_view secret) {
  auto it = ctx.secret_numbers.find(secret);
  if (it == ctx.secret_numbers.end())
    it = ctx.secret_numbers.emplace(std::string(secret), ctx.secret_numbers.size() + 1).first;
  return "[SECRET_" + std::to_string(it->second) + "]";
}

std::string path_mark(ScrubContext& ctx, std::string_view path) {
  const std::string hash = hash_path(ctx.salt, "path", normalize_home_path(path));
  ++ctx.redactions;
  ++ctx.hashed_paths;
  return "[PATH:" + hash.substr(0, 16) + "]";
}

// Every match of `re` in `text` replaced by its path mark, into `out` (left unset when
// nothing matched). False when the pattern failed (the caller then treats the text as a
// secret).
bool replace_paths(ScrubContext& ctx, const Regex& re, std::string_view text, std::optional<std::string>& out) {
  out.reset();
  std::string built;
  std::size_t copied = 0;
  bool any = false;
  const bool ok = re.for_each(text, [&](const RegexMatch& m) {
    built.append(text.substr(copied, m.begin - copied));
    built += path_mark(ctx, text.substr(m.begin, m.end - m.begin));
    copied = m.end;
    any = true;
  });
  if (!ok) return false;
  if (any) {
    built.append(text.substr(copied));
    out = std::move(built);
  }
  return true;
}

bool ieq_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(s[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

}  // namespace

bool is_identifier_key(std::string_view key) {
  const std::string seg = last_segment(key);
  return seg == "id" || seg.ends_with("_id") || seg == "dedupe_key";
}

bool is_container_key(std::string_view key) { return is_container_name(last_segment(key)); }

bool is_whole_path(std::string_view t) {
  if (t.size() < 2) return false;
  static constexpr std::array<std::string_view, 14> kRoots = {
      "~/", "/Users/", "/home/", "/private/", "/var/", "/tmp/", "/Applications/", "/opt/", "/Library/", "/System/",
      "/Volumes/", "/usr/", "/etc/", "/root/"};
  for (std::string_view r : kRoots)
    if (t.starts_with(r)) return true;
  if (t.size() >= 4 && ascii_letter(t[0]) && t[1] == ':' && (t[2] == '/' || t[2] == '\\')) return true;
  if (t.starts_with("\\\\")) {
    const std::size_t end = t.find('\\', 2);
    if (end != std::string_view::npos && end > 2) {
      const std::string_view server = t.substr(2, end - 2);
      if (server.find('/') == std::string_view::npos && end + 1 < t.size() && t[end + 1] != '/' && t[end + 1] != '\\')
        return true;
    }
  }
  if (t.size() > 13 && ieq_prefix(t, "%USERPROFILE%") && (t[13] == '/' || t[13] == '\\')) return true;
  return false;
}

std::optional<std::string> scrub_string(ScrubContext& ctx, std::string_view input) {
  std::string valid_copy;
  std::string_view text = input;
  bool changed = false;
  if (!base::utf8::valid(text)) {
    valid_copy = base::utf8::lossy(text);
    text = valid_copy;
    changed = true;
  }
  bool truncated = false;
  if (text.size() > kMaxScrubbedBytes) {
    text = base::utf8::cut_at_boundary(text, kMaxScrubbedBytes);
    truncated = true;
    changed = true;
    ++ctx.redactions;
  }
  const std::string_view suffix = truncated ? kTruncatedMark : std::string_view{};

  // A text that a pattern could not be run over is never let through: it goes as a secret.
  auto unsafe = [&]() -> std::optional<std::string> {
    ++ctx.redactions;
    return secret_mark(ctx, text) + std::string(suffix);
  };

  // Secret spans and random-looking runs.
  std::vector<Span> spans;
  for (const SecretPattern& p : secret_patterns()) {
    if (!p.needs_one_of.empty() && !holds_any(text, p.needs_one_of)) continue;
    const bool ok = p.regex.for_each(text, [&](const RegexMatch& m) {
      if (p.group == 1 && m.has_group1()) spans.push_back({m.g1_begin, m.g1_end});
      else spans.push_back({m.begin, m.end});
    });
    if (!ok) return unsafe();
  }
  if (ctx.entropy_enabled) {
    for_each_entropy_candidate(text, [&](std::size_t b, std::size_t e) {
      if (random_looking(text.substr(b, e - b))) spans.push_back({b, e});
    });
  }

  // The text after the secret spans; `work` views `text` until something changes.
  std::string rebuilt;
  std::string_view work = text;
  if (!spans.empty()) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
      if (a.begin != b.begin) return a.begin < b.begin;
      return (a.end - a.begin) > (b.end - b.begin);
    });
    // Overlapping spans are joined into one: a span that starts inside a kept one but runs
    // past its end would otherwise leave its tail in clear.
    std::vector<Span> joined;
    for (const Span& s : spans) {
      if (s.end <= s.begin) continue;
      if (!joined.empty() && s.begin < joined.back().end) {
        joined.back().end = std::max(joined.back().end, s.end);
        continue;
      }
      joined.push_back(s);
    }
    std::size_t copied = 0;
    bool any = false;
    for (const Span& s : joined) {
      rebuilt.append(text.substr(copied, s.begin - copied));
      rebuilt += secret_mark(ctx, text.substr(s.begin, s.end - s.begin));
      ++ctx.redactions;
      copied = s.end;
      any = true;
    }
    if (any) {
      rebuilt.append(text.substr(copied));
      work = rebuilt;
      changed = true;
    }
  }

  if (ctx.level < CollectionLevel::content) {
    if (is_whole_path(work)) {
      const std::string hash = hash_path(ctx.salt, "path", normalize_home_path(work));
      ++ctx.redactions;
      ++ctx.hashed_paths;
      return hash;
    }
    std::optional<std::string> replaced;
    // Only a text with a percent sign, a colon or a backslash can hold a Windows path; the
    // test here is the sharper one of what the pattern needs.
    if (may_hold_windows_path(work)) {
      if (!replace_paths(ctx, windows_path_pattern(), work, replaced)) return unsafe();
      if (replaced) {
        rebuilt = std::move(*replaced);
        work = rebuilt;
        changed = true;
      }
    }
    if (!replace_paths(ctx, path_pattern(), work, replaced)) return unsafe();
    if (replaced) {
      rebuilt = std::move(*replaced);
      work = rebuilt;
      changed = true;
    }
  }

  if (!changed) return std::nullopt;
  std::string out(work);
  out.append(suffix);
  return out;
}

bool is_sensitive_header(ScrubContext& ctx, std::string_view key, base::Json& value) {
  const std::string seg = last_segment(key);
  if (is_sensitive_header_name(seg)) {
    if (value.is_null()) return false;
    value = nullptr;
    ++ctx.redactions;
    return true;
  }
  if (!is_container_name(seg)) return false;
  if (value.is_null()) return true;
  if (!value.is_object()) {
    value = nullptr;
    ++ctx.redactions;
    return true;
  }
  const rdl::contract::ContractIndex& contract = rdl::contract::load();
  auto& obj = value.get_ref<base::Json::object_t&>();
  for (auto it = obj.begin(); it != obj.end();) {
    ++ctx.redactions;
    if (rdl::contract::is_content_key(contract, it->first)) {
      ctx.dropped_fields.push_back("attributes." + std::string(key) + "." + it->first);
      it = obj.erase(it);
    } else {
      it->second = nullptr;
      ++it;
    }
  }
  return true;
}

void scrub_value(ScrubContext& ctx, base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::string: {
      if (auto s = scrub_string(ctx, value.get_ref<const std::string&>())) value = std::move(*s);
      return;
    }
    case base::Json::value_t::array:
      for (base::Json& el : value) scrub_value(ctx, el);
      return;
    case base::Json::value_t::object: {
      auto& obj = value.get_ref<base::Json::object_t&>();
      for (auto& [k, v] : obj) {
        if (is_sensitive_header(ctx, k, v)) continue;
        const bool saved = ctx.entropy_enabled;
        ctx.entropy_enabled = saved && !is_identifier_key(k);
        scrub_value(ctx, v);
        ctx.entropy_enabled = saved;
      }
      return;
    }
    default:
      return;
  }
}

ScrubReport redact_attribute_map(const PathSalt& salt, Attributes& attributes, CollectionLevel level) {
  ScrubContext ctx(salt, level);
  for (auto& [k, v] : attributes) {
    if (is_sensitive_header(ctx, k, v)) continue;
    ctx.entropy_enabled = !is_identifier_key(k);
    scrub_value(ctx, v);
    ctx.entropy_enabled = true;
  }
  return ScrubReport{std::move(ctx.dropped_fields), ctx.redactions, ctx.hashed_paths};
}

}  // namespace rdl::redact
