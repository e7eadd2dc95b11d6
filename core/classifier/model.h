// The prompt classifier's model format "FSM1" (little-endian):
//
//   "FSM1" | B: u32 | intent threshold x1000: u16 | second threshold x1000: u16 |
//   L1: u8 | L2: u8 | L1 labels | L2 labels (each: length byte, UTF-8 bytes) |
//   intent scales f32[L1] | intent biases f32[L1] | second scales f32[L2] |
//   second biases f32[L2] | intent weights i8[B*L1] | second weights i8[B*L2]
//
// Weights are stored bucket by bucket (the labels of bucket 0, then of bucket 1, ...) and
// are used in place; bytes after the second weight table are ignored. Features are hashed
// strings of the lower-cased prompt window (see extract_features).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace classify_model {

inline constexpr std::string_view kModelMagic = "FSM1";
// Model tokens beyond this many produce no features.
inline constexpr std::size_t kMaxModelTokens = 512;
// Character n-grams are made for tokens of at most this many characters.
inline constexpr std::size_t kMaxNgramTokenChars = 24;

struct ModelHead {
  std::vector<std::string_view> labels;  // views into the blob
  std::vector<float> scales;
  std::vector<float> biases;
  std::span<const std::int8_t> weights;  // B x labels, in the blob
  float threshold = 0;
};

struct ClassifierModel {
  ModelHead intent;
  ModelHead second;
  std::uint32_t buckets = 0;
};

struct Feature {
  std::uint32_t bucket;
  float value;
};

// Distinct buckets, ascending, Euclidean norm 1 (or all values 0).
using FeatureVector = std::vector<Feature>;

// The model in `bytes`, or none when they do not follow the format (a bucket count of 0
// is refused too). The result refers into `bytes`, which must outlive it.
std::optional<ClassifierModel> parse_model(std::string_view bytes);

// `count` labels from `pos` on (each a length byte and that many bytes of valid UTF-8),
// or none; moves `pos` past them.
std::optional<std::vector<std::string_view>> read_labels(std::string_view bytes, std::size_t& pos,
                                                         std::size_t count);

// `count` little-endian 32-bit floats from `pos` on, or none; moves `pos` past them.
std::optional<std::vector<float>> read_float_array(std::string_view bytes, std::size_t& pos,
                                                   std::size_t count);

// The feature strings of a text, one entry per occurrence, in order of production. The
// text is lower-cased and windowed first.
std::vector<std::string> feature_strings(std::string_view text);

// 32-bit FNV-1a of the bytes.
std::uint32_t fnv1a(std::string_view bytes);

// The feature vector of a text for a model of `buckets` buckets (buckets > 0).
FeatureVector extract_features(std::string_view text, std::uint32_t buckets);
// The same for a window already lowered (lowered_window of the text).
FeatureVector lowered_features(std::string_view lowered, std::uint32_t buckets);

// One score per label of the head: the weighted sum over the features, times the label's
// scale, plus its bias. Buckets outside the head's table are skipped.
std::vector<float> head_scores(const ModelHead& head, const FeatureVector& features);

// The top label of a set of scores (the last of equal highest scores) and its softmax
// probability. `scores` must not be empty.
struct TopLabel {
  std::size_t index;
  float probability;
};
TopLabel top_label(std::span<const float> scores);

// The head's label for the scores, when its probability reaches the head's threshold.
std::optional<std::string_view> accepted_label(const ModelHead& head, std::span<const float> scores);

}  // namespace classify_model
