#include "core/classifier/classify.h"

#include "base/embed.h"
#include "core/classifier/keywords.h"
#include "core/classifier/language.h"
#include "core/classifier/text.h"

TARVIK_EMBEDDED(tarvik_prompt_model)

namespace classify_model {

const ClassifierModel* model() {
  // A function-local static: parsed once, safe against concurrent first use.
  static const std::optional<ClassifierModel> parsed = parse_model(tarvik_prompt_model_view());
  return parsed ? &*parsed : nullptr;
}

namespace {

std::optional<std::string_view> intent_of(const ClassifierModel* m, std::string_view lowered) {
  if (m == nullptr) return std::nullopt;
  const FeatureVector features = lowered_features(lowered, m->buckets);
  if (features.empty()) return std::nullopt;
  const auto scores = head_scores(m->intent, features);
  return accepted_label(m->intent, scores);
}

}  // namespace

std::optional<std::string_view> model_intent(const ClassifierModel* m, std::string_view text) {
  return intent_of(m, lowered_window(text));
}

std::optional<std::string_view> model_intent(std::string_view text) { return model_intent(model(), text); }

PromptLabels classify_prompt(std::string_view prompt) {
  // Every pass reads the same lowered window and word tokens: made once.
  const LoweredText lowered(prompt);
  PromptLabels labels;
  labels.language = detect_language(prompt, lowered);
  if (labels.language && *labels.language != "en" && *labels.language != "de") {
    labels.intent = keyword_intent(lowered);
  } else {
    labels.intent = intent_of(model(), lowered.lowered);
  }
  labels.task_domain = keyword_domain(lowered);
  return labels;
}

}  // namespace classify_model
