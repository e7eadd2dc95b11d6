#include "core/classifier/keywords.h"

#include <gtest/gtest.h>

#include <array>

#include "core/classifier/classify.h"

namespace {

using namespace classify_model;

std::string opt(std::optional<std::string_view> v) { return v ? std::string(*v) : "none"; }

TEST(KeywordIntent, Table) {
  struct Case {
    const char* text;
    const char* intent;
  } cases[] = {
      // code_generate 2 ("función") and question 1 ("cómo"): no keyword intent; ends with
      // "?" and is long enough.
      {"¿cómo puedo escribir una función para ordenar una lista?", "question"},
      // "refactor" and "refactoris" both match "refactoriser": 6 against 2.
      {"peux-tu refactoriser cette fonction", "refactor"},
      // ops 4 yields to the leading question starter "comment ".
      {"comment déployer avec docker et kubernetes", "question"},
      // translation stays translation even after a question starter.
      {"comment traduire ce texte, traduis-le en français", "translation"},
      {"hi", "other"},
      {"", "other"},
      {"ok?", "other"},                   // short, ends with "?", no candidate: too short
      {"docker?", "none"},                // short, ends with "?", a candidate: none
      {"please summarise this", "none"},  // no candidate, not too short
      {"ist das docker und kubernetes?", "ops"},
  };
  for (const auto& c : cases) EXPECT_EQ(opt(keyword_intent(c.text)), c.intent) << c.text;
}

TEST(KeywordDomain, Table) {
  struct Case {
    const char* text;
    const char* domain;
  } cases[] = {
      {"write a sql query for the customer database", "engineering"},  // 4 against 2
      {"¿cómo puedo escribir una función para ordenar una lista?", "none"},  // only 2
      {"comment déployer avec docker et kubernetes", "engineering"},
      {"hi", "other"},
      {"", "other"},
      {"please summarise this", "none"},
      {"docker vs kubernetes for the invoice budget", "none"},  // 4 against 4: margin 0
  };
  for (const auto& c : cases) EXPECT_EQ(opt(keyword_domain(c.text)), c.domain) << c.text;
}

constexpr std::array<std::string_view, 5> kKw = {"test", "unit test", "```", "数据", "test"};
constexpr auto kKwPacked = pack_words<kKw>();

TEST(KeywordScores, WordAndPhraseMatching) {
  const KeywordRow rows[] = {{"a", 2, kKwPacked.list()}};
  // "test" is a word keyword (prefix of a token) listed twice; "unit test" a phrase.
  auto m = keyword_scores(rows, "unit testing is fun");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->score, 2u * 3u);
  EXPECT_EQ(m->margin, m->score);
  // "attest" does not begin with "test"; a non-ASCII word keyword matches inside text.
  m = keyword_scores(rows, "attest 这些数据");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->score, 2u);
  m = keyword_scores(rows, "some ```code```");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->score, 2u);
  EXPECT_FALSE(keyword_scores(rows, "nothing here"));
}

TEST(QuestionSigns, StartersAndShortness) {
  EXPECT_TRUE(starts_like_question("  \u3000what is this"));
  EXPECT_TRUE(starts_like_question("wie geht das"));
  EXPECT_FALSE(starts_like_question("whatever"));
  EXPECT_FALSE(starts_like_question("¿cómo?"));
  EXPECT_TRUE(is_too_short(""));
  EXPECT_TRUE(is_too_short("ab 12"));
  EXPECT_TRUE(is_too_short("hello"));
  EXPECT_FALSE(is_too_short("hello you"));
}

TEST(ClassifyPrompt, KeywordLanguagesAndEmptyPrompt) {
  auto l = classify_prompt("comment déployer avec docker et kubernetes");
  EXPECT_EQ(opt(l.language), "fr");
  EXPECT_EQ(opt(l.intent), "question");
  EXPECT_EQ(opt(l.task_domain), "engineering");

  l = classify_prompt("");
  EXPECT_EQ(opt(l.language), "none");
  EXPECT_EQ(opt(l.task_domain), "other");
  // The intent of an empty prompt is the model's.
  EXPECT_EQ(opt(l.intent), opt(model_intent("")));
}

}  // namespace
