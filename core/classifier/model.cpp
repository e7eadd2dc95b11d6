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

// The feature strings of one text, back to back in one buffer: no string of its own each.
class FeatureArena {
 public:
  void reserve(std::size_t strings, std::size_t bytes) {
    ends_.reserve(strings);
    hashes_.reserve(strings);
    bytes_.reserve(bytes);
  }
  // Appends the pieces as one string, hashed (fnv1a) as it is written.
  template <class... Pieces>
  void add(const Pieces&... pieces) {
    std::uint32_t h = kFnvBasis;
    const auto piece = [&](std::string_view p) {
      bytes_.append(p);
      for (char c : p) h = fnv_step(h, c);
    };
    (piece(std::string_view(pieces)), ...);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    hashes_.push_back(h);
  }
  std::size_t size() const { return ends_.size(); }
  std::uint32_t hash(std::size_t i) const { return hashes_[i]; }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
  std::vector<std::uint32_t> hashes_;
};

// Appends the character n-grams of "^" + token + "$" (runs of 3, then 4, then 5
// characters).
void add_ngrams(std::string_view token, FeatureArena& out) {
  std::size_t starts[kMaxNgramTokenChars + 3];  // byte offsets of the characters of the marked token
  std::string marked = "^";
  marked += token;
  marked += '$';
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < marked.size();) {
    starts[n++] = pos;
    base::utf8::decode(marked, pos);
  }
  starts[n] = marked.size();
  const std::string_view m = marked;
  for (std::size_t len = 3; len <= 5; ++len)
    for (std::size_t i = 0; i + len <= n; ++i) out.add("c", m.substr(starts[i], starts[i + len] - starts[i]));
}

// The feature strings of a lowered window, in the order feature_strings gives them.
void build_features(std::string_view lowered, FeatureArena& out) {
  const auto tokens = model_tokens(lowered, kMaxModelTokens);
  out.reserve(tokens.size() * 16 + 3, lowered.size() * 24 + 64);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view w = tokens[i];
    out.add("w", w);
    if (i + 1 < tokens.size()) out.add("b", w, " ", tokens[i + 1]);
    if (i < 3) out.add("p", std::to_string(i), w);
    if (i == 0 && tokens.size() >= 2) out.add("f2", w, " ", tokens[1]);
    if (char_count(w) <= kMaxNgramTokenChars) add_ngrams(w, out);
  }
  if (trim_end_white_space(lowered).ends_with('?')) out.add("q?");
  if (lowered.find('\n') != std::string::npos) out.add("nl");
  const std::size_t chars = std::max<std::size_t>(char_count(lowered), 1);
  const int k = std::min(static_cast<int>(std::bit_width(chars)) - 1, 12);
  out.add("L", std::to_string(k));
}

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
  FeatureArena arena;
  build_features(lowered_window(text), arena);
  std::vector<std::string> out;
  out.reserve(arena.size());
  for (std::size_t i = 0; i < arena.size(); ++i) out.emplace_back(arena[i]);
  return out;
}

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t h = kFnvBasis;
  for (char c : bytes) h = fnv_step(h, c);
  return h;
}

FeatureVector extract_features(std::string_view text, std::uint32_t buckets) {
  return lowered_features(lowered_window(text), buckets);
}

FeatureVector lowered_features(std::string_view lowered, std::uint32_t buckets) {
  FeatureArena strings;
  build_features(lowered, strings);
  // Equal strings are counted together: sorted by their hash first, so that the strings
  // themselves are compared only where two hashes are equal.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // (hash, index)
  order.reserve(strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i)
    order.emplace_back(strings.hash(i), static_cast<std::uint32_t>(i));
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return strings[a.second] < strings[b.second];
  });
  FeatureVector v;
  v.reserve(order.size());
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && order[j].first == order[i].first && strings[order[j].second] == strings[order[i].second])
      ++j;
    const auto n = static_cast<float>(j - i);
    v.push_back({order[i].first % buckets, 1.0f + std::log(n)});
    i = j;
  }
  std::sort(v.begin(), v.end(), [](const Feature& a, const Feature& b) { return a.bucket < b.bucket; });
  // Strings that share a bucket add up.
  FeatureVector merged;
  merged.reserve(v.size());
  for (const auto& f : v) {
    if (!merged.empty() && merged.back().bucket == f.bucket) {
      merged.back().value += f.value;
    } else {
      merged.push_back(f);
    }
  }
  float sum = 0;
  for (const auto& f : merged) sum += f.value * f.value;
  const float norm = sum == 0 ? 1.0f : std::sqrt(sum);
  for (auto& f : merged) f.value /= norm;
  return merged;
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
