#include "core/classifier/classify.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace classify_model;
using ::testing::ElementsAre;

TEST(EmbeddedModel, HeaderLabelsAndSize) {
  const ClassifierModel* m = model();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->buckets, 65536u);
  EXPECT_FLOAT_EQ(m->intent.threshold, 0.6f);
  EXPECT_FLOAT_EQ(m->second.threshold, 0.465f);
  EXPECT_THAT(m->intent.labels,
              ElementsAre("code_generate", "code_review", "debug", "refactor", "test", "docs", "question",
                          "writing", "translation", "analysis", "data", "research", "ops", "other"));
  EXPECT_THAT(m->second.labels,
              ElementsAre("engineering", "sales", "marketing", "finance", "hr", "legal", "support", "ops", "other"));
  EXPECT_EQ(m->intent.weights.size(), 917504u);
  EXPECT_EQ(m->second.weights.size(), 589824u);
  // The second weight table ends the blob.
  EXPECT_EQ(reinterpret_cast<const char*>(m->second.weights.data()) + m->second.weights.size() -
                reinterpret_cast<const char*>(m->intent.labels[0].data()) + 15,
            1507702);
  EXPECT_EQ(model(), m);  // parsed once
}

TEST(ClassifyPrompt, EnglishAndGermanUseTheModel) {
  auto l = classify_prompt("Wie kann ich diese Funktion testen?");
  EXPECT_EQ(l.language.value_or("none"), "de");
  EXPECT_EQ(l.intent, model_intent("Wie kann ich diese Funktion testen?"));
  l = classify_prompt("write a python function that parses a csv file and returns a list of rows");
  EXPECT_EQ(l.language.value_or("none"), "en");
  EXPECT_EQ(l.intent.value_or("none"), "code_generate");
}

// Reads the held-out prompts of the corpus ("h" lines of tools/classifier-train/corpus/*.tsv).
struct Prompt {
  std::string intent, text;
};
std::vector<Prompt> held_out_prompts() {
  const char* src = std::getenv("TARVIK_SOURCE_DIR");
  std::vector<Prompt> out;
  if (!src) return out;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(src) / "tools/classifier-train/corpus")) {
    if (entry.path().extension() != ".tsv") continue;
    const std::string intent = entry.path().stem().string();
    std::FILE* f = std::fopen(entry.path().c_str(), "rb");
    if (!f) continue;
    char line[8192];
    while (std::fgets(line, sizeof line, f)) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      if (!s.starts_with("h\t")) continue;
      std::size_t pos = 0;
      for (int tabs = 0; tabs < 3 && pos != std::string::npos; ++tabs) pos = s.find('\t', pos + 1);
      if (pos == std::string::npos) continue;
      std::string text;
      for (std::size_t i = pos + 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char c = s[++i];
          text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
          text += s[i];
        }
      }
      out.push_back({intent, text});
    }
    std::fclose(f);
  }
  return out;
}

TEST(EmbeddedModel, HeldOutAccuracyStaysAboveTheTrainedFigure) {
  const auto prompts = held_out_prompts();
  ASSERT_GE(prompts.size(), 280u) << "corpus not found; TARVIK_SOURCE_DIR must point at the source tree";
  std::size_t right = 0;
  for (const auto& p : prompts)
    if (model_intent(p.text) == std::optional<std::string_view>(p.intent)) ++right;
  const double accuracy = static_cast<double>(right) / static_cast<double>(prompts.size());
  // The trainer reached 75.0 % (222 of 296) with the corpus as committed.
  EXPECT_GE(accuracy, 0.75) << right << " of " << prompts.size();
}

}  // namespace
