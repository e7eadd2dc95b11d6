#include "core/classifier/model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/classifier/text.h"

namespace {

using namespace classify_model;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

TEST(FeatureStrings, Hello) {
  const auto f = feature_strings("hello");
  EXPECT_THAT(f, UnorderedElementsAreArray({"whello", "p0hello", "c^he", "chel", "cell", "cllo", "clo$",
                                            "c^hel", "chell", "cello", "cllo$", "c^hell", "chello", "cello$",
                                            "L2"}));
  const auto v = extract_features("hello", 65536);
  ASSERT_EQ(v.size(), 15u);  // no two strings share a bucket
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_FLOAT_EQ(v[i].value, 1.0f / std::sqrt(15.0f));
    if (i > 0) {
      EXPECT_LT(v[i - 1].bucket, v[i].bucket);
    }
  }
}

TEST(FeatureStrings, SmallExamples) {
  EXPECT_THAT(feature_strings("a b"),
              UnorderedElementsAreArray({"wa", "wb", "ba b", "p0a", "p1b", "f2a b", "c^a$", "c^b$", "L1"}));
  EXPECT_THAT(feature_strings("Why?"),
              UnorderedElementsAreArray({"wwhy", "p0why", "c^wh", "cwhy", "chy$", "c^why", "cwhy$", "c^why$",
                                         "q?", "L2"}));
  EXPECT_THAT(feature_strings(""), ElementsAre("L0"));
  EXPECT_THAT(feature_strings("x\ny"), ::testing::Contains("nl"));
}

TEST(ModelTokens, SeparatorsAndLimit) {
  EXPECT_THAT(model_tokens("it's re-run 2x", 512), ElementsAre("it", "s", "re", "run", "2x"));
  std::string many;
  for (int i = 0; i < 600; ++i) many += "t" + std::to_string(i) + " ";
  const auto f = feature_strings(many);
  const std::set<std::string> s(f.begin(), f.end());
  EXPECT_TRUE(s.count("wt511"));
  EXPECT_FALSE(s.count("wt512"));  // the 513th token
  EXPECT_TRUE(s.count("bt510 t511"));
  EXPECT_FALSE(s.count("bt511 t512"));  // the 512th token has no "b" feature
}

TEST(FeatureStrings, NgramTokenLengthLimit) {
  auto has_ngrams = [](const std::string& token) {
    const auto f = feature_strings(token);
    return std::any_of(f.begin(), f.end(), [](const std::string& s) { return s.starts_with("c^"); });
  };
  EXPECT_TRUE(has_ngrams(std::string(24, 'a')));
  EXPECT_FALSE(has_ngrams(std::string(25, 'a')));
  // Characters, not bytes: 24 two-byte letters still qualify.
  std::string umlauts;
  for (int i = 0; i < 24; ++i) umlauts += "ä";
  EXPECT_TRUE(has_ngrams(umlauts));
  // Four-byte letters (Deseret): 24 of them are 96 bytes and qualify, 25 do not.
  std::string deseret;
  for (int i = 0; i < 24; ++i) deseret += "\U00010428";
  EXPECT_TRUE(has_ngrams(deseret));
  EXPECT_FALSE(has_ngrams(deseret + "\U00010428"));
}

TEST(FeatureStrings, LengthFeature) {
  auto length_feature = [](const std::string& text) {
    const auto f = feature_strings(text);
    return f.back();
  };
  EXPECT_EQ(length_feature(std::string(4096, 'a')), "L12");
  EXPECT_EQ(length_feature(std::string(4095, 'a')), "L11");
  EXPECT_EQ(length_feature(std::string(9000, 'a')), "L12");  // windowed to 4096
}

TEST(Fnv1a, KnownValues) {
  EXPECT_EQ(fnv1a(""), 2166136261u);
  EXPECT_EQ(fnv1a("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a("foobar"), 0xbf9cf968u);
}

TEST(Features, StringsOfOneHashAreCountedApart) {
  // "wuuqynwl" and "wqwrhasi" share their FNV-1a hash: twice the one and once the other
  // are two strings, 1 + ln 2 and 1 together, not one string three times. With the largest
  // bucket count the hash is the bucket; "p1qwrhasi" is a lone string of value 1.
  ASSERT_EQ(fnv1a("wuuqynwl"), fnv1a("wqwrhasi"));
  const auto features = extract_features("uuqynwl qwrhasi uuqynwl", 0xFFFFFFFFu);
  const auto value = [&](std::string_view s) {
    for (const auto& f : features)
      if (f.bucket == fnv1a(s)) return f.value;
    return 0.0f;
  };
  EXPECT_FLOAT_EQ(value("wuuqynwl") / value("p1qwrhasi"), 2.0f + std::log(2.0f));
}

// A blob builder for format tests: every label "l<i>", all weights `w`.
struct Blob {
  std::uint32_t buckets = 4;
  std::uint16_t t1 = 600, t2 = 465;
  std::vector<std::string> l1 = {"a", "b"}, l2 = {"x"};
  std::vector<float> scales1, biases1, scales2, biases2;
  std::vector<std::int8_t> w1, w2;

  std::string bytes() const {
    std::string out = "FSM1";
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    u32(buckets);
    out += static_cast<char>(t1 & 0xFF);
    out += static_cast<char>(t1 >> 8);
    out += static_cast<char>(t2 & 0xFF);
    out += static_cast<char>(t2 >> 8);
    out += static_cast<char>(l1.size());
    out += static_cast<char>(l2.size());
    for (const auto* ls : {&l1, &l2})
      for (const auto& l : *ls) {
        out += static_cast<char>(l.size());
        out += l;
      }
    auto floats = [&](const std::vector<float>& v, std::size_t n, float dflt) {
      for (std::size_t i = 0; i < n; ++i) u32(std::bit_cast<std::uint32_t>(i < v.size() ? v[i] : dflt));
    };
    floats(scales1, l1.size(), 1.0f);
    floats(biases1, l1.size(), 0.0f);
    floats(scales2, l2.size(), 1.0f);
    floats(biases2, l2.size(), 0.0f);
    for (std::size_t i = 0; i < buckets * l1.size(); ++i) out += static_cast<char>(i < w1.size() ? w1[i] : 0);
    for (std::size_t i = 0; i < buckets * l2.size(); ++i) out += static_cast<char>(i < w2.size() ? w2[i] : 0);
    return out;
  }
};

TEST(ParseModel, AcceptsAWellFormedBlobAndIgnoresTrailingBytes) {
  Blob b;
  b.scales1 = {0.5f, 2.0f};
  b.biases1 = {-1.0f, 1.0f};
  const std::string bytes = b.bytes() + "trailing";
  const auto m = parse_model(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->buckets, 4u);
  EXPECT_THAT(m->intent.labels, ElementsAre("a", "b"));
  EXPECT_THAT(m->second.labels, ElementsAre("x"));
  EXPECT_THAT(m->intent.scales, ElementsAre(0.5f, 2.0f));
  EXPECT_THAT(m->intent.biases, ElementsAre(-1.0f, 1.0f));
  EXPECT_EQ(m->intent.weights.size(), 8u);
  EXPECT_EQ(m->second.weights.size(), 4u);
  EXPECT_FLOAT_EQ(m->intent.threshold, 0.6f);
  EXPECT_FLOAT_EQ(m->second.threshold, 0.465f);
}

TEST(ParseModel, RefusesMalformedBlobs) {
  Blob good;
  const std::string ok = good.bytes();
  ASSERT_TRUE(parse_model(ok));
  EXPECT_FALSE(parse_model(ok.substr(0, 13)));
  EXPECT_FALSE(parse_model("FSM2" + ok.substr(4)));
  EXPECT_FALSE(parse_model(ok.substr(0, ok.size() - 1)));  // second weight table past the end
  Blob zero = good;
  zero.buckets = 0;
  EXPECT_FALSE(parse_model(zero.bytes()));
  Blob bad_utf8 = good;
  bad_utf8.l1[1] = "\xff";
  EXPECT_FALSE(parse_model(bad_utf8.bytes()));
  // A label length that runs past the end.
  std::string header = ok.substr(0, 14);
  header += static_cast<char>(50);
  header += "abc";
  EXPECT_FALSE(parse_model(header));
}

TEST(Scoring, WeightsScalesAndBiases) {
  Blob b;
  b.scales1 = {0.5f, 1.0f};
  b.biases1 = {1.0f, 0.0f};
  b.w1 = {10, -4, 0, 0, 0, 0, 2, 6};  // bucket 0: (10, -4), bucket 3: (2, 6)
  const std::string bytes = b.bytes();
  const auto m = parse_model(bytes);
  ASSERT_TRUE(m);
  const FeatureVector x = {{0, 0.6f}, {3, 0.8f}, {9, 1.0f}};  // bucket 9 is outside: skipped
  const auto s = head_scores(m->intent, x);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_FLOAT_EQ(s[0], (10 * 0.6f + 2 * 0.8f) * 0.5f + 1.0f);
  EXPECT_FLOAT_EQ(s[1], -4 * 0.6f + 6 * 0.8f);
}

TEST(Scoring, TiesGoToTheLaterLabelAndTheThresholdIsInclusive) {
  const float tied[] = {1.0f, 3.0f, 3.0f};
  const auto top = top_label(tied);
  EXPECT_EQ(top.index, 2u);

  // Two labels with equal scores: probability exactly 0.5.
  Blob b;
  b.t1 = 500;
  const std::string at = b.bytes();
  auto m = parse_model(at);
  ASSERT_TRUE(m);
  const float equal[] = {0.25f, 0.25f};
  EXPECT_EQ(accepted_label(m->intent, equal).value_or("none"), "b");
  b.t1 = 501;
  const std::string above = b.bytes();
  m = parse_model(above);
  ASSERT_TRUE(m);
  EXPECT_FALSE(accepted_label(m->intent, equal));
}

}  // namespace
