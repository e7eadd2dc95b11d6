#include "core/assets/local_models.h"

#include <limits>
#include <vector>

#include "base/json.h"
#include "core/assets/json_out.h"
#include "core/assets/settings_summary.h"
#include "core/assets/text.h"

namespace assets {
namespace {

using base::Json;

std::uint64_t non_negative(const Json* v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  return 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::string> non_empty(const Json& doc, std::string_view key) {
  const std::string* s = base::find_string(doc, key);
  if (!s || s->empty()) return std::nullopt;
  return text::cut_chars(*s, kMaxModelText);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Digits, optionally followed by "." and more digits.
bool is_decimal(std::string_view s) {
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return all_digits(s);
  return all_digits(s.substr(0, dot)) && all_digits(s.substr(dot + 1));
}

bool is_separator(char c) { return c == '-' || c == '_' || c == ' ' || c == '.'; }

struct Piece {
  std::string text;  // upper case
  std::size_t begin = 0, end = 0;
};

std::vector<Piece> split_pieces(std::string_view name) {
  std::vector<Piece> pieces;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && is_separator(name[i])) ++i;
    const std::size_t begin = i;
    while (i < name.size() && !is_separator(name[i])) ++i;
    if (i == begin) continue;
    Piece p{std::string(name.substr(begin, i - begin)), begin, i};
    for (char& c : p.text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    pieces.push_back(std::move(p));
  }
  // A size written with a decimal point ("1.5B") is broken at its "."; join it again.
  std::vector<Piece> joined;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k + 1 < pieces.size() && all_digits(pieces[k].text) && pieces[k].end + 1 == pieces[k + 1].begin &&
        name[pieces[k].end] == '.' && pieces[k + 1].text.size() > 1 && pieces[k + 1].text.back() == 'B' &&
        all_digits(std::string_view(pieces[k + 1].text).substr(0, pieces[k + 1].text.size() - 1))) {
      joined.push_back(Piece{pieces[k].text + "." + pieces[k + 1].text, pieces[k].begin, pieces[k + 1].end});
      ++k;
    } else {
      joined.push_back(std::move(pieces[k]));
    }
  }
  return joined;
}

bool starts_quantization(std::string_view p) {
  if (p.size() >= 2 && p[0] == 'Q' && is_digit(p[1])) return true;
  return p.size() >= 3 && p[0] == 'I' && p[1] == 'Q' && is_digit(p[2]);
}

bool is_quantization_suffix(std::string_view p) {
  for (std::string_view s : {"K", "L", "M", "S", "0", "1", "XS", "XXS"})
    if (p == s) return true;
  return false;
}

}  // namespace

std::optional<OllamaManifestSummary> read_ollama_manifest(std::string_view text) {
  auto doc = base::parse_strict(text);
  if (!doc) return std::nullopt;
  const Json* layers = base::find_member(*doc, "layers");
  if (!layers || !layers->is_array()) return std::nullopt;
  OllamaManifestSummary s;
  for (const Json& layer : *layers) s.size_bytes = saturating_add(s.size_bytes, non_negative(base::find_member(layer, "size")));
  s.size_bytes = saturating_add(s.size_bytes, non_negative(member_at(*doc, {"config", "size"})));
  if (const Json* digest = member_at(*doc, {"config", "digest"}); digest && digest->is_string())
    s.config_digest = digest->get<std::string>();
  return s;
}

OllamaModelFacts read_ollama_model_config(std::string_view text) {
  OllamaModelFacts f;
  auto doc = base::parse_strict(text);
  if (!doc) return f;
  f.family = non_empty(*doc, "model_family");
  f.parameter_size = non_empty(*doc, "model_type");
  f.quantization = non_empty(*doc, "file_type");
  return f;
}

std::optional<std::string> ollama_blob_name(std::string_view config_digest) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!config_digest.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = config_digest.substr(kPrefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_hex(c)) return std::nullopt;
  return "sha256-" + std::string(digits);
}

std::string ollama_model_name(std::string_view registry, std::string_view name_space, std::string_view model,
                              std::string_view tag) {
  std::string prefix;
  if (registry != kOllamaDefaultRegistry) prefix = std::string(registry) + "/" + std::string(name_space) + "/";
  else if (name_space != kOllamaLibraryNamespace) prefix = std::string(name_space) + "/";
  return text::cut_chars(prefix + std::string(model) + ":" + std::string(tag), kMaxModelText);
}

GgufNameFacts parse_gguf_file_name(std::string_view name) {
  GgufNameFacts facts;
  const std::vector<Piece> pieces = split_pieces(name);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& p = pieces[i].text;
    if (!facts.parameter_size && p.size() > 1 && (p.back() == 'M' || p.back() == 'B') &&
        is_decimal(std::string_view(p).substr(0, p.size() - 1)) && p.back() == 'B')
      facts.parameter_size = text::cut_chars(p, kMaxModelText);
    if (!facts.quantization) {
      if (starts_quantization(p)) {
        std::string q = p;
        for (std::size_t k = i + 1; k < pieces.size() && k <= i + 2 && is_quantization_suffix(pieces[k].text); ++k)
          q += "_" + pieces[k].text;
        facts.quantization = text::cut_chars(q, kMaxModelText);
      } else if (p == "BF16" || p == "FP16" || p == "F16" || p == "F32") {
        facts.quantization = p;
      }
    }
  }
  return facts;
}

std::string write_local_model_row(const LocalModelRow& row) {
  std::string out;
  json_out::open(out, "runtime", row.runtime);
  json_out::member(out, "model_name", row.model_name);
  json_out::optional(out, "family", row.family);
  json_out::optional(out, "parameter_size", row.parameter_size);
  json_out::optional(out, "quantization", row.quantization);
  json_out::optional(out, "size_bytes", row.size_bytes);
  json_out::optional(out, "modified_at", row.modified_at);
  out += '}';
  return out;
}

}  // namespace assets
