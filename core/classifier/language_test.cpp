#include "core/classifier/language.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "core/classifier/tables.h"
#include "core/classifier/text.h"

namespace {

using classify_model::detect_language;

TEST(DetectLanguage, Table) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: no language
  } cases[] = {
      {"こんにちは世界", "ja"},
      {"你好世界", "zh"},
      {"안녕하세요 세계", "ko"},
      {"Привіт, як справи? Це їжак", "uk"},
      {"Привет, как дела?", "ru"},
      {"این یک گزارش است", "fa"},  // U+06AF
      {"مرحبا بالعالم", "ar"},
      {"שלום עולם", "he"},
      {"नमस्ते दुनिया", "hi"},
      {"สวัสดีชาวโลก", "th"},
      {"Γειά σου κόσμε", "el"},
      {"Wie kann ich diese Funktion testen?", "de"},
      {"hola", nullptr},
      {"bonjour merci", "fr"},
      {"the cat", nullptr},
      {"le la", nullptr},
      {"¿cómo puedo escribir una función para ordenar una lista?", "es"},
      {"comment déployer avec docker et kubernetes", "fr"},
      {"peux-tu refactoriser cette fonction", "fr"},
      {"please write a function that sorts the list", "en"},
      {"", nullptr},
      {"12345 67890", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = detect_language(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text << " gave " << *got;
    }
  }
}

TEST(DetectLanguage, CyrillicBelowFortyPercentGoesToTheWordPass) {
  // 7 Cyrillic letters against 13 Latin ones: 35 %; the rest is English.
  const std::string text = "дддддлл the and what is a";
  EXPECT_EQ(detect_language(text).value_or("none"), "en");
}

TEST(DetectLanguage, WindowEndsBeforeACutCharacter) {
  // Byte 4096 falls inside a three-byte character: that character and all after it do not
  // count. Up to the cut the text is Latin without stop words; after it, Han.
  std::string text(4095, 'x');
  text += "世";
  for (int i = 0; i < 300; ++i) text += "世界";
  EXPECT_EQ(classify_model::text_window(text).size(), 4095u);
  EXPECT_FALSE(detect_language(text));
  // With the Han text inside the window it decides.
  EXPECT_EQ(detect_language(text.substr(3000)).value_or("none"), "zh");
}

TEST(WordTokens, ApostrophesAndHyphensJoinDigitsSeparate) {
  const auto t = classify_model::word_tokens("don't re-run 2 tests!");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], "don't");
  EXPECT_EQ(t[1], "re-run");
  EXPECT_EQ(t[2], "tests");
}

TEST(LoweredWindow, FullLowerCaseMapping) {
  EXPECT_EQ(classify_model::lowered_window("\xC4\xB0STANBUL"), "i\xCC\x87stanbul");
}

}  // namespace

namespace {

// The word pass relies on these: every list in byte order (the stop-word index is merged
// from them) and every character typical of a language outside ASCII (only those are
// counted).
TEST(LanguageTables, StopWordsInByteOrderAndDistinctiveCharactersOutsideAscii) {
  using namespace classify_model;
  std::size_t listed = 0;
  for (const auto& lang : word_pass_languages()) {
    for (std::size_t i = 1; i < lang.stop_words.size(); ++i)
      EXPECT_FALSE(byte_less(lang.stop_words[i], lang.stop_words[i - 1])) << lang.code << " " << lang.stop_words[i];
    for (char32_t c : lang.distinctive) EXPECT_GE(c, 0x80u) << lang.code;
    listed += lang.stop_words.size();
  }
  const StopWordIndex index = stop_word_index();
  const WordList& words = index.words;
  std::size_t marked = 0, an = words.size();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      EXPECT_TRUE(byte_less(words[i - 1], words[i])) << words[i];
    }
    marked += static_cast<std::size_t>(std::popcount(index.languages[i]));
    if (words[i] == "an") an = i;
  }
  EXPECT_EQ(marked, listed);  // each listing of a word is one bit of its entry
  // "an" is a stop word of English and German alike.
  ASSERT_LT(an, words.size());
  EXPECT_EQ(index.languages[an], 0b11u);
}

}  // namespace
