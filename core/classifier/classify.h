// The three prompt labels the hook record carries instead of the prompt: language, intent
// and task domain. Everything runs on the device; the prompt is neither kept nor sent.
#pragma once

#include <optional>
#include <string_view>

#include "core/classifier/model.h"

namespace classify_model {

// Each label is a static text of the program, or none when the evidence is weak.
struct PromptLabels {
  std::optional<std::string_view> language;
  std::optional<std::string_view> intent;
  std::optional<std::string_view> task_domain;
};

// Language by script and words; intent by keywords, except for English, German and
// undetected prompts, whose intent comes from the embedded model; task domain by keywords.
PromptLabels classify_prompt(std::string_view prompt);

// The embedded model, parsed on first use and kept for the rest of the run; none when the
// embedded bytes do not follow the format.
const ClassifierModel* model();

// Intent from a model: its top label when the probability reaches the intent threshold.
std::optional<std::string_view> model_intent(const ClassifierModel* m, std::string_view text);

// Intent from the embedded model.
std::optional<std::string_view> model_intent(std::string_view text);

}  // namespace classify_model
