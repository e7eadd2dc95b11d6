#include "core/classifier/model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "core/classifier/text.h"

namespace classify_model {
namespace {

std::uint32_t read_u32(std::string_view b, std::size_t pos) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[pos + static_cast<std::size_t>(i)]);
  return v;
}

std::uint16_t read_u16(std::string_view b, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[pos]) |
                                    (static_cast<unsigned char>(b[pos + 1]) << 8));
}

std::optional<std::span<const std::int8_t>> read_weights(std::string_view bytes, std::size_t& pos,
                                                         std::uint64_t count) {
  if (count > bytes.size() - pos) return std::nullopt;
  std::span<const std::int8_t> w(reinterpret_cast<const std::int8_t*>(bytes.data() + pos),
                                 static_cast<std::size_t>(count));
  pos += static_cast<std::size_t>(count);
  return w;
}

constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t fnv_step(std::uint32_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 16777619u; }

constexpr std::uint32_t fnv_bytes(std::uint32_t h, std::string_view bytes) {
  for (char c : bytes) h = fnv_step(h, c);
  return h;
}

// The feature strings of one text, each kept as its hash and how it is made (its kind and
// the tokens or n-gram it is made of) rather than as bytes: two strings of one hash are
// told apart by what they are made of.
class FeatureSet {
 public:
  enum class Kind : std::uint8_t { word, bigram, position, first_two, ngram, question, line_feed, length };

  struct Entry {
    std::uint64_t key;  // bucket << 32 | hash, once bucketed; the hash alone until then
    std::uint16_t a;    // word, position, bigram, first_two: token (for position, also the position);
                        // ngram: offset in the marks; length: k
    std::uint16_t b;    // bigram, first_two: second token; ngram: byte length
    Kind kind;
  };

  explicit FeatureSet(std::string_view lowered) : tokens_(model_tokens(lowered, kMaxModelTokens)) {
    // Room for them all: at most four a token and fewer than three n-grams a character of
    // a token that has them (no more characters than bytes), three for the text.
    std::size_t most = 3;
    for (std::string_view w : tokens_) most += 4 + 3 * std::min(w.size(), kMaxNgramTokenChars);
    entries_.reserve(most);
    marks_.reserve(lowered.size() + 2 * tokens_.size());
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const std::string_view w = tokens_[i];
      const auto t = static_cast<std::uint16_t>(i);
      add(fnv_bytes(fnv_step(kFnvBasis, 'w'), w), Kind::word, t, 0);
      if (i + 1 < tokens_.size())
        add(pair_hash(fnv_step(kFnvBasis, 'b'), w, tokens_[i + 1]), Kind::bigram, t, static_cast<std::uint16_t>(i + 1));
      if (i < 3) add(fnv_bytes(fnv_step(fnv_step(kFnvBasis, 'p'), static_cast<char>('0' + i)), w), Kind::position, t, 0);
      if (i == 0 && tokens_.size() >= 2) add(pair_hash(fnv_bytes(kFnvBasis, "f2"), w, tokens_[1]), Kind::first_two, 0, 1);
      add_ngrams(w);
    }
    if (trim_end_white_space(lowered).ends_with('?')) add(fnv_bytes(kFnvBasis, "q?"), Kind::question, 0, 0);
    if (lowered.find('\n') != std::string::npos) add(fnv_bytes(kFnvBasis, "nl"), Kind::line_feed, 0, 0);
    const std::size_t chars = std::max<std::size_t>(char_count(lowered), 1);
    const int k = std::min(static_cast<int>(std::bit_width(chars)) - 1, 12);
    add(fnv_bytes(fnv_step(kFnvBasis, 'L'), std::to_string(k)), Kind::length, static_cast<std::uint16_t>(k), 0);
  }

  std::vector<Entry>& entries() { return entries_; }

  // Whether two entries are one string. Strings of different kinds differ in their first
  // bytes; tokens hold no space, so a bigram is one only with a bigram of the same two
  // tokens.
  bool same(const Entry& x, const Entry& y) const {
    if (x.kind != y.kind) return false;
    switch (x.kind) {
      case Kind::word: return tokens_[x.a] == tokens_[y.a];
      case Kind::position: return x.a == y.a;  // one entry a position
      case Kind::bigram:
      case Kind::first_two: return tokens_[x.a] == tokens_[y.a] && tokens_[x.b] == tokens_[y.b];
      case Kind::ngram: return mark(x) == mark(y);
      case Kind::length: return x.a == y.a;
      case Kind::question:
      case Kind::line_feed: return true;
    }
    return false;
  }

  std::string text(const Entry& e) const {
    switch (e.kind) {
      case Kind::word: return "w" + std::string(tokens_[e.a]);
      case Kind::position: return "p" + std::to_string(e.a) + std::string(tokens_[e.a]);
      case Kind::bigram: return "b" + std::string(tokens_[e.a]) + " " + std::string(tokens_[e.b]);
      case Kind::first_two: return "f2" + std::string(tokens_[e.a]) + " " + std::string(tokens_[e.b]);
      case Kind::ngram: return "c" + std::string(mark(e));
      case Kind::question: return "q?";
      case Kind::line_feed: return "nl";
      case Kind::length: return "L" + std::to_string(e.a);
    }
    return {};
  }

 private:
  static std::uint32_t pair_hash(std::uint32_t h, std::string_view first, std::string_view second) {
    return fnv_bytes(fnv_step(fnv_bytes(h, first), ' '), second);
  }

  void add(std::uint32_t hash, Kind kind, std::uint16_t a, std::uint16_t b) {
    entries_.push_back({hash, a, b, kind});
  }

  std::string_view mark(const Entry& e) const { return std::string_view(marks_).substr(e.a, e.b); }

  // The character n-grams of "^" + token + "$" (runs of 3, then 4, then 5 characters);
  // none when the token has more than kMaxNgramTokenChars characters.
  void add_ngrams(std::string_view token) {
    if (token.size() > kMaxNgramTokenChars * 4) return;
    // Byte offsets of the characters of the marked token, and its end.
    std::size_t starts[kMaxNgramTokenChars + 3];
    std::size_t n = 0;
    starts[n++] = 0;
    for (std::size_t pos = 0; pos < token.size();) {
      if (n > kMaxNgramTokenChars) return;
      starts[n++] = pos + 1;
      base::utf8::decode(token, pos);
    }
    starts[n++] = token.size() + 1;
    starts[n] = token.size() + 2;
    const std::size_t base = marks_.size();
    marks_ += '^';
    marks_ += token;
    marks_ += '$';
    const std::string_view m = std::string_view(marks_).substr(base);
    // Each start's n-grams hashed by extending the shorter one; produced by length.
    std::uint32_t hashes[3][kMaxNgramTokenChars + 2];
    for (std::size_t i = 0; i + 3 <= n; ++i) {
      std::uint32_t h = fnv_bytes(fnv_step(kFnvBasis, 'c'), m.substr(starts[i], starts[i + 3] - starts[i]));
      hashes[0][i] = h;
      for (std::size_t len = 4; len <= 5 && i + len <= n; ++len) {
        h = fnv_bytes(h, m.substr(starts[i + len - 1], starts[i + len] - starts[i + len - 1]));
        hashes[len - 3][i] = h;
      }
    }
    for (std::size_t len = 3; len <= 5; ++len)
      for (std::size_t i = 0; i + len <= n; ++i)
        add(hashes[len - 3][i], Kind::ngram, static_cast<std::uint16_t>(base + starts[i]),
            static_cast<std::uint16_t>(starts[i + len] - starts[i]));
  }

  std::vector<std::string_view> tokens_;
  std::string marks_;  // the marked tokens that have n-grams, back to back
  std::vector<Entry> entries_;
};

}  // namespace

std::optional<std::vector<std::string_view>> read_labels(std::string_view bytes, std::size_t& pos,
                                                         std::size_t count) {
  std::vector<std::string_view> labels;
  labels.reserve(count);
  std::size_t p = pos;
  for (std::size_t i = 0; i < count; ++i) {
    if (p >= bytes.size()) return std::nullopt;
    const std::size_t n = static_cast<unsigned char>(bytes[p++]);
    if (n > bytes.size() - p) return std::nullopt;
    const std::string_view label = bytes.substr(p, n);
    if (!base::utf8::valid(label)) return std::nullopt;
    labels.push_back(label);
    p += n;
  }
  pos = p;
  return labels;
}

std::optional<std::vector<float>> read_float_array(std::string_view bytes, std::size_t& pos,
                                                   std::size_t count) {
  if (pos > bytes.size() || count > (bytes.size() - pos) / 4) return std::nullopt;
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t bits = read_u32(bytes, pos + 4 * i);
    out[i] = std::bit_cast<float>(bits);
  }
  pos += 4 * count;
  return out;
}

std::optional<ClassifierModel> parse_model(std::string_view bytes) {
  if (bytes.size() < 14 || bytes.substr(0, 4) != kModelMagic) return std::nullopt;
  ClassifierModel m;
  m.buckets = read_u32(bytes, 4);
  if (m.buckets == 0) return std::nullopt;
  m.intent.threshold = static_cast<float>(read_u16(bytes, 8)) / 1000.0f;
  m.second.threshold = static_cast<float>(read_u16(bytes, 10)) / 1000.0f;
  const std::size_t l1 = static_cast<unsigned char>(bytes[12]);
  const std::size_t l2 = static_cast<unsigned char>(bytes[13]);
  std::size_t pos = 14;
  auto intent_labels = read_labels(bytes, pos, l1);
  if (!intent_labels) return std::nullopt;
  auto second_labels = read_labels(bytes, pos, l2);
  if (!second_labels) return std::nullopt;
  auto is = read_float_array(bytes, pos, l1);
  if (!is) return std::nullopt;
  auto ib = read_float_array(bytes, pos, l1);
  if (!ib) return std::nullopt;
  auto ss = read_float_array(bytes, pos, l2);
  if (!ss) return std::nullopt;
  auto sb = read_float_array(bytes, pos, l2);
  if (!sb) return std::nullopt;
  auto iw = read_weights(bytes, pos, std::uint64_t{m.buckets} * l1);
  if (!iw) return std::nullopt;
  auto sw = read_weights(bytes, pos, std::uint64_t{m.buckets} * l2);
  if (!sw) return std::nullopt;
  m.intent.labels = std::move(*intent_labels);
  m.intent.scales = std::move(*is);
  m.intent.biases = std::move(*ib);
  m.intent.weights = *iw;
  m.second.labels = std::move(*second_labels);
  m.second.scales = std::move(*ss);
  m.second.biases = std::move(*sb);
  m.second.weights = *sw;
  return m;
}

std::vector<std::string> feature_strings(std::string_view text) {
  const std::string lowered = lowered_window(text);
  FeatureSet set(lowered);
  std::vector<std::string> out;
  out.reserve(set.entries().size());
  for (const auto& e : set.entries()) out.push_back(set.text(e));
  return out;
}

std::uint32_t fnv1a(std::string_view bytes) { return fnv_bytes(kFnvBasis, bytes); }

FeatureVector extract_features(std::string_view text, std::uint32_t buckets) {
  return lowered_features(lowered_window(text), buckets);
}

FeatureVector lowered_features(std::string_view lowered, std::uint32_t buckets) {
  FeatureSet set(lowered);
  // Keyed by bucket and hash: sorted, the strings of one bucket lie together, and within
  // them those of one hash. Only strings of one hash are compared.
  auto& entries = set.entries();
  const bool power_of_two = std::has_single_bit(buckets);
  for (auto& e : entries) e.key |= (power_of_two ? e.key & (buckets - 1) : e.key % buckets) << 32;
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.key < y.key; });
  FeatureVector v;
  v.reserve(entries.size());
  for (auto run = entries.begin(); run != entries.end();) {
    const std::uint64_t key = run->key;
    const auto run_end = std::find_if(run + 1, entries.end(), [&](const auto& e) { return e.key != key; });
    const auto bucket = static_cast<std::uint32_t>(key >> 32);
    // Each distinct string of the hash adds 1 + ln(its count); strings that share a bucket
    // add up.
    for (auto it = run; it != run_end;) {
      const auto same_end = std::partition(it + 1, run_end, [&](const auto& e) { return set.same(e, *it); });
      const auto count = same_end - it;
      const float value = count == 1 ? 1.0f : 1.0f + std::log(static_cast<float>(count));
      if (!v.empty() && v.back().bucket == bucket) {
        v.back().value += value;
      } else {
        v.push_back({bucket, value});
      }
      it = same_end;
    }
    run = run_end;
  }
  float sum = 0;
  for (const auto& f : v) sum += f.value * f.value;
  const float norm = sum == 0 ? 1.0f : std::sqrt(sum);
  for (auto& f : v) f.value /= norm;
  return v;
}

std::vector<float> head_scores(const ModelHead& head, const FeatureVector& features) {
  const std::size_t labels = head.labels.size();
  std::vector<float> scores(labels, 0.0f);
  if (labels == 0) return scores;
  const std::size_t rows = head.weights.size() / labels;
  for (const auto& f : features) {
    if (f.bucket >= rows) continue;
    const std::int8_t* row = head.weights.data() + std::size_t{f.bucket} * labels;
    for (std::size_t k = 0; k < labels; ++k) scores[k] += static_cast<float>(row[k]) * f.value;
  }
  for (std::size_t k = 0; k < labels; ++k) {
    const float scale = k < head.scales.size() ? head.scales[k] : 1.0f;
    const float bias = k < head.biases.size() ? head.biases[k] : 0.0f;
    scores[k] = scores[k] * scale + bias;
  }
  return scores;
}

TopLabel top_label(std::span<const float> scores) {
  std::size_t top = 0;
  float m = scores[0];
  for (std::size_t k = 1; k < scores.size(); ++k) {
    if (scores[k] >= m) {
      m = scores[k];
      top = k;
    }
  }
  float s = 0;
  for (float x : scores) s += std::exp(x - m);
  return {top, 1.0f / s};
}

std::optional<std::string_view> accepted_label(const ModelHead& head, std::span<const float> scores) {
  if (scores.empty() || scores.size() != head.labels.size()) return std::nullopt;
  const TopLabel top = top_label(scores);
  if (head.threshold <= top.probability) return head.labels[top.index];
  return std::nullopt;
}

}  // namespace classify_model
