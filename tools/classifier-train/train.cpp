// classifier-train: fits the prompt classifier's two linear heads (intent and task
// domain) on the labelled corpus and writes the "FSM1" model blob.
//
//   classifier-train --out <blob> <corpus file>...
//
// Softmax regression by stochastic gradient descent over the same hashed features the hook
// program computes, in a fixed order drawn from a fixed seed, so the same corpus always
// gives the same blob. Weights are quantised to signed bytes with one scale per label.
// The held-out prompts are scored with the written blob, exactly as the hook scores them.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/classifier/model.h"
#include "tools/classifier-train/corpus.h"

namespace {

using classify_model::FeatureVector;

constexpr std::uint32_t kBuckets = 65536;
constexpr std::uint16_t kIntentThreshold = 600;
constexpr std::uint16_t kSecondThreshold = 465;
constexpr std::array<std::string_view, 14> kIntentLabels = {
    "code_generate", "code_review", "debug", "refactor", "test", "docs", "question",
    "writing", "translation", "analysis", "data", "research", "ops", "other"};
constexpr std::array<std::string_view, 9> kDomainLabels = {
    "engineering", "sales", "marketing", "finance", "hr", "legal", "support", "ops", "other"};

constexpr std::uint64_t kSeed = 0x74617276696b3031ull;
constexpr int kEpochs = 40;
constexpr float kLearningRate = 0.8f;
constexpr float kDecay = 0.15f;
constexpr float kL2 = 2e-6f;
// The intent head's scores are sharpened by a temperature chosen by cross-validation on
// the training prompts: the largest number of right labels among those given, while at
// least this share of the labels given is right.
constexpr int kFolds = 5;
constexpr double kWantedPrecision = 0.90;

// splitmix64: a small generator whose sequence is fixed by its seed on every platform.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

struct Sample {
  FeatureVector x;
  std::size_t y;
};

struct Head {
  std::size_t labels;
  std::vector<float> w;  // bucket-major: w[b * labels + k]
  std::vector<float> bias;
};

// The head's scores before the softmax.
std::vector<float> raw_scores(const Head& h, const FeatureVector& x) {
  std::vector<float> score(h.bias);
  for (const auto& f : x)
    for (std::size_t k = 0; k < h.labels; ++k) score[k] += h.w[std::size_t{f.bucket} * h.labels + k] * f.value;
  return score;
}

Head train_head(const std::vector<Sample>& samples, std::size_t labels, Rng& rng) {
  Head h{labels, std::vector<float>(std::size_t{kBuckets} * labels, 0.0f), std::vector<float>(labels, 0.0f)};
  std::vector<std::size_t> order(samples.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<float> p(labels);
  for (int epoch = 0; epoch < kEpochs; ++epoch) {
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.next() % i]);
    const float lr = kLearningRate / (1.0f + kDecay * static_cast<float>(epoch));
    for (std::size_t idx : order) {
      const Sample& s = samples[idx];
      const std::vector<float> score = raw_scores(h, s.x);
      float m = score[0];
      for (float v : score) m = std::max(m, v);
      float sum = 0;
      for (std::size_t k = 0; k < labels; ++k) sum += (p[k] = std::exp(score[k] - m));
      for (std::size_t k = 0; k < labels; ++k) {
        const float g = p[k] / sum - (k == s.y ? 1.0f : 0.0f);
        h.bias[k] -= lr * 0.1f * g;
        for (const auto& f : s.x) {
          float& w = h.w[std::size_t{f.bucket} * labels + k];
          w -= lr * (g * f.value + kL2 * w);
        }
      }
    }
  }
  return h;
}

// The temperature for the intent head: each fold of the training prompts is scored by a
// head trained on the other folds, and the temperatures of a grid are tried on those
// scores against the threshold.
float calibrate_temperature(const std::vector<Sample>& samples, std::size_t labels) {
  struct Scored {
    std::vector<float> score;
    std::size_t y;
  };
  std::vector<Scored> out_of_fold;
  for (int fold = 0; fold < kFolds; ++fold) {
    std::vector<Sample> part;
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (static_cast<int>(i % kFolds) != fold) part.push_back(samples[i]);
    Rng rng{kSeed + static_cast<std::uint64_t>(fold) + 1};
    const Head h = train_head(part, labels, rng);
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (static_cast<int>(i % kFolds) == fold) out_of_fold.push_back({raw_scores(h, samples[i].x), samples[i].y});
  }
  const float threshold = static_cast<float>(kIntentThreshold) / 1000.0f;
  float best_t = 1.0f;
  int best_right = -1;
  for (int step = 0; step <= 40; ++step) {
    const float t = 1.0f + 0.25f * static_cast<float>(step);
    int given = 0, right = 0;
    for (const auto& s : out_of_fold) {
      std::vector<float> scaled(s.score);
      for (float& v : scaled) v *= t;
      const auto top = classify_model::top_label(scaled);
      if (threshold <= top.probability) {
        ++given;
        if (top.index == s.y) ++right;
      }
    }
    if (given > 0 && right >= kWantedPrecision * given && right > best_right) {
      best_right = right;
      best_t = t;
    }
  }
  std::printf("intent temperature %.2f (cross-validated: %d of %zu training prompts labelled right)\n", best_t,
              std::max(best_right, 0), out_of_fold.size());
  return best_t;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_f32(std::string& out, float f) { put_u32(out, std::bit_cast<std::uint32_t>(f)); }

template <std::size_t N>
void put_labels(std::string& out, const std::array<std::string_view, N>& labels) {
  for (auto l : labels) {
    out += static_cast<char>(l.size());
    out += l;
  }
}

// Per-label scales and the quantised weights of a head.
struct Quantised {
  std::vector<float> scales;
  std::vector<std::int8_t> q;
};

Quantised quantise(const Head& h, float temperature) {
  Quantised out{std::vector<float>(h.labels, 1.0f), std::vector<std::int8_t>(h.w.size(), 0)};
  for (std::size_t k = 0; k < h.labels; ++k) {
    float m = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) m = std::max(m, std::fabs(h.w[b * h.labels + k]));
    out.scales[k] = (m > 0 ? m / 127.0f : 1.0f) * temperature;
  }
  for (std::size_t b = 0; b < kBuckets; ++b) {
    for (std::size_t k = 0; k < h.labels; ++k) {
      const float v = std::round(h.w[b * h.labels + k] * temperature / out.scales[k]);
      out.q[b * h.labels + k] = static_cast<std::int8_t>(std::clamp(v, -127.0f, 127.0f));
    }
  }
  return out;
}

std::string write_blob(const Head& intent, float intent_temperature, const Head& domain) {
  const Quantised qi = quantise(intent, intent_temperature), qd = quantise(domain, 1.0f);
  std::string out = "FSM1";
  put_u32(out, kBuckets);
  put_u16(out, kIntentThreshold);
  put_u16(out, kSecondThreshold);
  out += static_cast<char>(kIntentLabels.size());
  out += static_cast<char>(kDomainLabels.size());
  put_labels(out, kIntentLabels);
  put_labels(out, kDomainLabels);
  for (float f : qi.scales) put_f32(out, f);
  for (float f : intent.bias) put_f32(out, f * intent_temperature);
  for (float f : qd.scales) put_f32(out, f);
  for (float f : domain.bias) put_f32(out, f);
  out.append(reinterpret_cast<const char*>(qi.q.data()), qi.q.size());
  out.append(reinterpret_cast<const char*>(qd.q.data()), qd.q.size());
  return out;
}

template <std::size_t N>
int label_index(const std::array<std::string_view, N>& labels, std::string_view label) {
  for (std::size_t i = 0; i < N; ++i)
    if (labels[i] == label) return static_cast<int>(i);
  return -1;
}

struct Tally {
  int total = 0, accepted_right = 0, top_right = 0, accepted = 0;
};

void print_tally(const char* what, const Tally& t) {
  if (t.total == 0) return;
  std::printf("%s: %.1f%% (%d of %d; top label right for %d, %.1f%%; %d labels given, %.1f%% of them right)\n", what,
              100.0 * t.accepted_right / t.total, t.accepted_right, t.total, t.top_right,
              100.0 * t.top_right / t.total, t.accepted, t.accepted ? 100.0 * t.accepted_right / t.accepted : 0.0);
}

int usage() {
  std::fprintf(stderr, "usage: classifier-train --out <blob> <corpus file>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else {
      files.emplace_back(a);
    }
  }
  if (out_path.empty() || files.empty()) return usage();

  std::vector<classifier_train::Example> examples;
  for (const auto& f : files) {
    auto part = classifier_train::read_corpus_file(f);
    if (!part) {
      std::fprintf(stderr, "classifier-train: %s\n", part.error().message.c_str());
      return 1;
    }
    examples.insert(examples.end(), part->begin(), part->end());
  }

  std::vector<Sample> intent_train, domain_train;
  std::vector<const classifier_train::Example*> held_out;
  std::map<std::string, int> per_intent;
  for (const auto& e : examples) {
    const int yi = label_index(kIntentLabels, e.intent);
    const int yd = label_index(kDomainLabels, e.domain);
    if (yi < 0 || yd < 0) {
      std::fprintf(stderr, "classifier-train: unknown label \"%s\" or \"%s\"\n", e.intent.c_str(), e.domain.c_str());
      return 1;
    }
    if (e.held_out) {
      held_out.push_back(&e);
      continue;
    }
    ++per_intent[e.intent];
    FeatureVector x = classify_model::extract_features(e.text, kBuckets);
    intent_train.push_back({x, static_cast<std::size_t>(yi)});
    domain_train.push_back({std::move(x), static_cast<std::size_t>(yd)});
  }
  for (auto label : kIntentLabels) {
    if (per_intent[std::string(label)] == 0) {
      std::fprintf(stderr, "classifier-train: no training prompt for \"%.*s\"\n", static_cast<int>(label.size()),
                   label.data());
      return 1;
    }
  }

  Rng rng{kSeed};
  const Head intent = train_head(intent_train, kIntentLabels.size(), rng);
  const Head domain = train_head(domain_train, kDomainLabels.size(), rng);
  const float temperature = calibrate_temperature(intent_train, kIntentLabels.size());
  const std::string blob = write_blob(intent, temperature, domain);

  const auto model = classify_model::parse_model(blob);
  if (!model) {
    std::fprintf(stderr, "classifier-train: the written model does not parse\n");
    return 1;
  }
  Tally all, by_lang_en, by_lang_de, train_tally;
  auto score = [&](const classifier_train::Example& e, Tally& t) {
    const auto x = classify_model::extract_features(e.text, model->buckets);
    const auto s = classify_model::head_scores(model->intent, x);
    const auto top = classify_model::top_label(s);
    const auto accepted = classify_model::accepted_label(model->intent, s);
    ++t.total;
    if (model->intent.labels[top.index] == e.intent) ++t.top_right;
    if (accepted && *accepted == e.intent) ++t.accepted_right;
    if (accepted) ++t.accepted;
  };
  for (const auto& e : examples)
    if (!e.held_out) score(e, train_tally);
  for (const auto* e : held_out) {
    score(*e, all);
    if (e->language == "en") score(*e, by_lang_en);
    if (e->language == "de") score(*e, by_lang_de);
  }
  std::printf("prompt model: %zu training and %zu held-out prompts\n", intent_train.size(), held_out.size());
  print_tally("training intent accuracy", train_tally);
  print_tally("held-out intent accuracy", all);
  print_tally("  english", by_lang_en);
  print_tally("  german", by_lang_de);

  const std::string tmp = out_path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "classifier-train: cannot create %s\n", tmp.c_str());
    return 1;
  }
  const bool ok = std::fwrite(blob.data(), 1, blob.size(), f) == blob.size();
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), out_path.c_str()) != 0) {
    std::fprintf(stderr, "classifier-train: cannot write %s\n", out_path.c_str());
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
