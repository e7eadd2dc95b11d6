// The special-category vocabulary: texts that touch health, trade-union membership,
// religious or philosophical beliefs, political opinions, racial or ethnic origin, sex life
// or sexual orientation, or genetic or biometric data. The carried document becomes one
// compiled, case-insensitive pattern per category; texts and keywords are normalised alike
// (NFKC, full lower-casing, NFD without combining marks, sharp s as "ss").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/rdl/redact/regex.h"

namespace rdl::redact {

struct SpecialVocabularyEntry {
  std::string category;
  Regex pattern;
};

struct SpecialVocabulary {
  // Entries in ascending byte order of the category names.
  std::vector<SpecialVocabularyEntry> entries;
  // All categories in one pattern: a text that it does not match matches no category, so
  // the common case scans the text once instead of once per category. Unset when a
  // category was left out or the union does not compile.
  Regex any;

  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }
};

// Builds the vocabulary from a document text: empty when the text does not parse or has no
// /specialCategory/categories object; a category whose pattern does not compile is left out.
SpecialVocabulary build_special_vocabulary(std::string_view document_text);

// The vocabulary of the carried document, built once per process on first use.
const SpecialVocabulary& init_special_vocabulary();

// The carried document text, unchanged.
std::string_view special_vocabulary_document_text();

std::string normalize_vocabulary_text(std::string_view text);

// The regular-expression text of one keyword: "\b" or "\w*" (leading "*"), the normalised
// words escaped and joined by "\s+", then "\b" or "\w*" (trailing "*").
std::string compile_vocabulary_term(std::string_view keyword);

// The first category (in vocabulary order) whose pattern finds a match in the normalised
// text. A match that fails (a limit reached) counts as a match of that category.
std::optional<std::string> special_category_of_text(std::string_view text);
std::optional<std::string> special_category_of_text(const SpecialVocabulary& vocabulary, std::string_view text);

// True when any text inside the value, object keys included, has a special category. Only
// the first 65,536 bytes of each string and key are tested.
bool value_matches_special_category(const base::Json& value);

}  // namespace rdl::redact
