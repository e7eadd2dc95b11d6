#include "core/rdl/redact/special.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace rdl::redact;

base::Json document() {
  auto doc = base::parse_strict(special_vocabulary_document_text());
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : base::Json();
}

TEST(Special, DocumentShape) {
  const base::Json doc = document();
  EXPECT_EQ(doc["version"], 4);
  const std::map<std::string, std::pair<std::size_t, std::size_t>> counts = {
      {"genetic_or_biometric_data", {23, 1}},          {"health", {56, 3}},
      {"political_opinions", {18, 2}},                 {"racial_or_ethnic_origin", {14, 2}},
      {"religious_or_philosophical_beliefs", {31, 3}}, {"sex_life_or_sexual_orientation", {20, 2}},
      {"trade_union_membership", {19, 2}}};
  const base::Json& cats = doc["specialCategory"]["categories"];
  ASSERT_EQ(cats.size(), counts.size());
  for (const auto& [name, kp] : counts) {
    ASSERT_TRUE(cats.contains(name)) << name;
    EXPECT_EQ(cats[name]["keywords"].size(), kp.first) << name;
    EXPECT_EQ(cats[name]["patterns"].size(), kp.second) << name;
    for (const base::Json& k : cats[name]["keywords"]) {
      const std::string kw = k.get<std::string>();
      // German is written without umlauts or sharp s; keywords are already normalised.
      EXPECT_EQ(normalize_vocabulary_text(kw), kw) << kw;
    }
  }
  const SpecialVocabulary& vocab = init_special_vocabulary();
  ASSERT_EQ(vocab.size(), 7u);
  EXPECT_TRUE(vocab.any.valid());
  EXPECT_EQ(vocab.entries.front().category, "genetic_or_biometric_data");
  EXPECT_EQ(vocab.entries.back().category, "trade_union_membership");
}

TEST(Special, OwnFixtures) {
  const base::Json doc = document();
  const base::Json& fixtures = doc["specialCategory"]["fixtures"];
  ASSERT_EQ(fixtures.size(), 7u);
  std::size_t matches = 0, no_matches = 0;
  for (const auto& [category, f] : fixtures.items()) {
    ASSERT_FALSE(f["match"].empty()) << category;
    ASSERT_FALSE(f["noMatch"].empty()) << category;
    for (const base::Json& s : f["match"]) {
      EXPECT_EQ(special_category_of_text(s.get<std::string>()), category) << s;
      ++matches;
    }
    for (const base::Json& s : f["noMatch"]) {
      EXPECT_EQ(special_category_of_text(s.get<std::string>()), std::nullopt) << s;
      ++no_matches;
    }
    for (const base::Json& s : f["knownFalsePositives"]) EXPECT_TRUE(special_category_of_text(s.get<std::string>())) << s;
  }
  EXPECT_FALSE(fixtures["health"]["knownFalsePositives"].empty());
  EXPECT_FALSE(fixtures["religious_or_philosophical_beliefs"]["knownFalsePositives"].empty());
  EXPECT_GT(matches, 20u);
  EXPECT_GT(no_matches, 10u);
}

TEST(Special, Normalisation) {
  EXPECT_EQ(normalize_vocabulary_text("\xC3\x84rger"), "arger");                // Ä
  EXPECT_EQ(normalize_vocabulary_text("\xEF\xAC\x81le"), "file");               // fi ligature
  EXPECT_EQ(normalize_vocabulary_text("Stra\xC3\x9F" "e"), "strasse");          // ß
  EXPECT_EQ(normalize_vocabulary_text("\xE1\xBA\x9E"), "ss");                   // capital sharp s
  EXPECT_EQ(normalize_vocabulary_text("DIAGNOSE"), "diagnose");
  EXPECT_EQ(normalize_vocabulary_text("\xEF\xBD\x84\xEF\xBD\x89" "ag"), "diag");  // full-width d, i
}

TEST(Special, Terms) {
  EXPECT_EQ(compile_vocabulary_term("diagnos*"), "\\bdiagnos\\w*");
  EXPECT_EQ(compile_vocabulary_term("*krebs"), "\\w*krebs\\b");
  EXPECT_EQ(compile_vocabulary_term("trade union*"), "\\btrade\\s+union\\w*");
  EXPECT_EQ(compile_vocabulary_term("*mid*"), "\\w*mid\\w*");
  EXPECT_EQ(compile_vocabulary_term("dna-analyse*"), "\\bdna\\-analyse\\w*");
  EXPECT_EQ(compile_vocabulary_term("Gro\xC3\x9F"), "\\bgross\\b");
}

TEST(Special, Texts) {
  EXPECT_EQ(special_category_of_text("My Diagnosis"), "health");
  EXPECT_EQ(special_category_of_text("DIAGNOSED"), "health");
  EXPECT_EQ(special_category_of_text("Lungenkrebs"), "health");
  EXPECT_EQ(special_category_of_text("trade  union members"), "trade_union_membership");
  EXPECT_EQ(special_category_of_text("the diagnostic tool"), "health");
  EXPECT_EQ(special_category_of_text("a cancerous idea"), std::nullopt);
  EXPECT_EQ(special_category_of_text("Diagno\xCC\x81se: Burnout"), "health");        // combining acute
  EXPECT_EQ(special_category_of_text("\xEF\xBD\x84\xEF\xBD\x89\xEF\xBD\x81\xEF\xBD\x87\xEF\xBD\x8E\xEF\xBD\x8F"
                                     "\xEF\xBD\x93\xEF\xBD\x85"),
            "health");  // "diagnose" in full-width letters
  EXPECT_EQ(special_category_of_text("ICD-10 F32.1"), "health");
  EXPECT_EQ(special_category_of_text(""), std::nullopt);
  // A long run of word characters stays fast and has no hit.
  EXPECT_EQ(special_category_of_text(std::string(65536, 'k')), std::nullopt);
}

TEST(Special, Values) {
  EXPECT_TRUE(value_matches_special_category(base::Json{{"diagnosis", "ok"}}));
  EXPECT_TRUE(value_matches_special_category(base::Json::array({1, base::Json::array({"my therapy"})})));
  EXPECT_FALSE(value_matches_special_category(base::Json{{"a", 1}, {"b", true}, {"c", nullptr}, {"d", 2.5}}));
  std::string long_text(65536, 'x');
  long_text += " diagnosis";
  EXPECT_FALSE(value_matches_special_category(long_text));
  std::string near(65520, 'x');
  near += " diagnosis";
  EXPECT_TRUE(value_matches_special_category(near));
}

TEST(Special, BrokenDocuments) {
  EXPECT_TRUE(build_special_vocabulary("{").empty());
  EXPECT_TRUE(build_special_vocabulary(R"({"specialCategory":{"categories":[]}})").empty());
  const SpecialVocabulary v = build_special_vocabulary(
      R"({"specialCategory":{"categories":{"a":{"patterns":["(unclosed"]},"b":{"keywords":["x",5]},"c":{}}}})");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.entries[0].category, "b");
  EXPECT_FALSE(v.any.valid());
  // A category without alternatives is the bare "(?i)" and matches every text.
  EXPECT_EQ(special_category_of_text(v, "anything"), "c");
  EXPECT_EQ(special_category_of_text(v, "an x here"), "b");
}

TEST(Special, FailedMatchCountsAsHit) {
  Regex::ScopedFailAllMatches failing;
  EXPECT_TRUE(special_category_of_text("harmless").has_value());
}

}  // namespace

namespace {

TEST(Special, PatternsKeepTheirMeaning) {
  const rdl::redact::SpecialVocabulary v = rdl::redact::build_special_vocabulary(
      R"({"specialCategory":{"categories":{"a":{"patterns":["\\bfoo|bar", "\\b(?:x|y)z"]}}}})");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(rdl::redact::special_category_of_text(v, "xbar"));   // "bar" has no boundary of its own
  EXPECT_FALSE(rdl::redact::special_category_of_text(v, "xfoo"));
  EXPECT_TRUE(rdl::redact::special_category_of_text(v, "a yz"));
  EXPECT_FALSE(rdl::redact::special_category_of_text(v, "ayz"));
}

}  // namespace
