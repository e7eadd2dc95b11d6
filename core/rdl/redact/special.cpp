#include "core/rdl/redact/special.h"

#include <map>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/embed.h"
#include "base/unicode.h"
#include "base/utf8.h"

TARVIK_EMBEDDED(rdl_special_category_json)

namespace rdl::redact {
namespace {

constexpr std::size_t kTestedBytes = 65536;

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string icu_normalize(const icu::Normalizer2* norm, std::string_view text) {
  if (norm == nullptr) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString src =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const icu::UnicodeString dst = norm->normalize(src, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  dst.toUTF8String(out);
  return out;
}

const icu::Normalizer2* nfkc() {
  static const icu::Normalizer2* n = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* p = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return n;
}

const icu::Normalizer2* nfd() {
  static const icu::Normalizer2* n = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* p = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return n;
}

// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0, start = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    const char32_t cp = base::utf8::decode(s, next);
    if (base::unicode::is_white_space(cp)) {
      if (pos > start) pieces.push_back(s.substr(start, pos - start));
      start = next;
    }
    pos = next;
  }
  if (s.size() > start) pieces.push_back(s.substr(start));
  return pieces;
}

// A "|" outside groups and classes: in "\bA|B" the "\b" belongs to A alone.
bool has_top_level_alternation(std::string_view p) {
  int depth = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return true;  // unbalanced: keep the pattern as written
    } else if (c == '|' && depth == 0) {
      return true;
    }
  }
  return false;
}

// The category pattern as compiled. Only whether a category matches anywhere is asked,
// so rewrites that never change an answer make the search linear and fast: a leading "\w*"
// (a word suffix) is left out (any match of it contains a match without it, which would
// otherwise make the search quadratic in a long run of word characters); the "\b" that
// begins the other keywords, and the patterns that begin with one, is tested once for all
// of them; and those keywords are grouped by their first character.
std::string matching_pattern(const std::vector<std::string>& terms, const std::vector<std::string>& patterns) {
  std::vector<std::string> alternatives;
  std::string bounded;
  auto add_bounded = [&](std::string_view alternative) {
    bounded += bounded.empty() ? "\\b(?:" : "|";
    bounded.append(alternative);
  };
  // Keywords after "\b" grouped by their first letter or digit, so that at a word start
  // only the keywords of that letter are tried.
  std::map<char, std::vector<std::string_view>> by_first;
  for (const std::string& t : terms) {
    if (t.starts_with("\\b")) {
      const std::string_view rest = std::string_view(t).substr(2);
      const char c = rest.empty() ? '\0' : rest.front();
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) by_first[c].push_back(rest.substr(1));
      else add_bounded(rest);
    } else if (t.starts_with("\\w*")) {
      alternatives.push_back(t.substr(3));
    } else {
      alternatives.push_back(t);
    }
  }
  for (const auto& [c, tails] : by_first) {
    std::string group(1, c);
    group += "(?:";
    for (std::size_t i = 0; i < tails.size(); ++i) {
      if (i) group += '|';
      group.append(tails[i]);
    }
    group += ')';
    add_bounded(group);
  }
  for (const std::string& p : patterns) {
    if (p.starts_with("\\b") && !has_top_level_alternation(p)) {
      add_bounded("(?:" + p.substr(2) + ")");
    } else {
      alternatives.push_back("(?:" + p + ")");
    }
  }
  if (!bounded.empty()) alternatives.insert(alternatives.begin(), bounded + ")");
  std::string out = "(?i)";
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i) out += '|';
    out += alternatives[i];
  }
  return out;
}

}  // namespace

std::string normalize_vocabulary_text(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::string compat = icu_normalize(nfkc(), text);
  const std::string lowered = base::unicode::to_lower(compat);
  const std::string decomposed = icu_normalize(nfd(), lowered);
  std::string out;
  out.reserve(decomposed.size());
  std::size_t pos = 0;
  while (pos < decomposed.size()) {
    const std::size_t start = pos;
    const char32_t cp = base::utf8::decode(decomposed, pos);
    if (base::unicode::is_combining_mark(cp)) continue;
    if (cp == U'\u00DF') {
      out += "ss";
      continue;
    }
    out.append(decomposed, start, pos - start);
  }
  return out;
}

std::string compile_vocabulary_term(std::string_view keyword) {
  const std::string norm = normalize_vocabulary_text(keyword);
  std::string_view rest = norm;
  bool leading = false, trailing = false;
  if (rest.starts_with('*')) {
    leading = true;
    rest.remove_prefix(1);
  }
  if (rest.ends_with('*')) {
    trailing = true;
    rest.remove_suffix(1);
  }
  std::string out = leading ? "\\w*" : "\\b";
  bool first = true;
  for (std::string_view piece : split_white(rest)) {
    if (!first) out += "\\s+";
    out += regex_escape(piece);
    first = false;
  }
  out += trailing ? "\\w*" : "\\b";
  return out;
}

SpecialVocabulary build_special_vocabulary(std::string_view document_text) {
  SpecialVocabulary vocab;
  auto doc = base::parse_strict(document_text);
  if (!doc) return vocab;
  const base::Json* special = base::find_member(*doc, "specialCategory");
  const base::Json* cats = special ? base::find_member(*special, "categories") : nullptr;
  if (cats == nullptr || !cats->is_object()) return vocab;
  std::vector<std::string> all_terms, all_patterns;
  bool complete = true;
  for (const auto& [name, cat] : cats->items()) {
    std::vector<std::string> terms, patterns;
    if (const base::Json* kw = base::find_member(cat, "keywords"); kw && kw->is_array())
      for (const base::Json& k : *kw)
        if (k.is_string()) terms.push_back(compile_vocabulary_term(k.get_ref<const std::string&>()));
    if (const base::Json* pats = base::find_member(cat, "patterns"); pats && pats->is_array())
      for (const base::Json& p : *pats)
        if (p.is_string()) patterns.push_back(p.get<std::string>());
    auto compiled = Regex::compile(matching_pattern(terms, patterns));
    if (!compiled) {
      complete = false;
      continue;
    }
    // A category without alternatives matches every text; the union cannot stand for it.
    if (terms.empty() && patterns.empty()) complete = false;
    vocab.entries.push_back(SpecialVocabularyEntry{name, std::move(*compiled)});
    all_terms.insert(all_terms.end(), terms.begin(), terms.end());
    all_patterns.insert(all_patterns.end(), patterns.begin(), patterns.end());
  }
  if (complete && !vocab.entries.empty()) {
    if (auto any = Regex::compile(matching_pattern(all_terms, all_patterns))) vocab.any = std::move(*any);
  }
  return vocab;
}

std::string_view special_vocabulary_document_text() { return rdl_special_category_json_view(); }

const SpecialVocabulary& init_special_vocabulary() {
  static const SpecialVocabulary vocab = build_special_vocabulary(special_vocabulary_document_text());
  return vocab;
}

std::optional<std::string> special_category_of_text(const SpecialVocabulary& vocabulary, std::string_view text) {
  if (vocabulary.empty()) return std::nullopt;
  const std::string norm = normalize_vocabulary_text(text);
  RegexMatch m;
  if (vocabulary.any.valid() && vocabulary.any.find(norm, 0, m) == MatchStatus::none) return std::nullopt;
  for (const SpecialVocabularyEntry& e : vocabulary.entries) {
    // A failed match (a limit reached) is taken as a hit: such a text is never let through.
    if (e.pattern.find(norm, 0, m) != MatchStatus::none) return e.category;
  }
  return std::nullopt;
}

std::optional<std::string> special_category_of_text(std::string_view text) {
  return special_category_of_text(init_special_vocabulary(), text);
}

bool value_matches_special_category(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::string:
      return special_category_of_text(base::utf8::cut_at_boundary(value.get_ref<const std::string&>(), kTestedBytes))
          .has_value();
    case base::Json::value_t::array:
      for (const base::Json& el : value)
        if (value_matches_special_category(el)) return true;
      return false;
    case base::Json::value_t::object:
      for (const auto& [key, v] : value.items()) {
        if (special_category_of_text(base::utf8::cut_at_boundary(key, kTestedBytes))) return true;
        if (value_matches_special_category(v)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace rdl::redact
