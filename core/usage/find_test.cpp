#include "core/usage/find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace usage {
namespace {

constexpr auto npos = std::string_view::npos;

// What AnyOf must give: the start of the occurrence (wholly at or after `from`) whose pair
// (the first shared one of the needles) comes first.
std::size_t expected_any(std::string_view hay, const std::vector<std::string_view>& needles, std::size_t from) {
  std::size_t best_pair = npos, best_start = npos;
  for (auto n : needles) {
    std::string_view pair;
    for (std::size_t k = 0; k + 1 < needles[0].size() && pair.empty(); ++k) {
      const auto cand = needles[0].substr(k, 2);
      if (std::all_of(needles.begin(), needles.end(), [&](auto m) { return m.find(cand) != npos; })) pair = cand;
    }
    const std::size_t at = pair.empty() ? 0 : n.find(pair);
    for (std::size_t s = hay.find(n, from); s != npos; s = hay.find(n, s + 1)) {
      if (s + at < best_pair) {
        best_pair = s + at;
        best_start = s;
      }
      break;
    }
  }
  return best_start;
}

// Random haystacks over a small alphabet, so that needles and near misses are frequent,
// with every starting place and every length around the 16- and 32-byte steps.
TEST(UsageFind, AgreesWithAPlainSearch) {
  std::mt19937 rng(11);
  const std::vector<std::string_view> singles = {"\"usage\"", "ab", "a", "\"n_\"", "xyz"};
  const std::vector<std::vector<std::string_view>> sets = {
      {"\"token_usage_record\"", "\"token_count\"", "\"turn_context\"", "\"session_meta\""},
      {"\"tokens\"", "\"projectHash\""},  // no shared pair: searched one by one
      {"\"usage\""},
  };
  const char alphabet[] = "\"usagetokn_crdmpjHh\n ab";
  for (int round = 0; round < 3000; ++round) {
    const std::size_t len = rng() % 120;
    std::string hay;
    for (std::size_t i = 0; i < len; ++i) hay += alphabet[rng() % (sizeof alphabet - 1)];
    // Plant whole needles now and then, at the ends too.
    if (round % 3 == 0 && !hay.empty()) hay.insert(rng() % hay.size(), std::string(sets[0][rng() % 4]));
    if (round % 5 == 0) hay += "\"usage\"";
    if (round % 7 == 0) hay = "\"session_meta\"" + hay;
    for (std::size_t from = 0; from <= hay.size() + 1; ++from) {
      for (auto n : singles)
        ASSERT_EQ(find_bytes(hay, n, from), from > hay.size() ? npos : hay.find(n, from)) << hay << " / " << n << " @" << from;
      for (const auto& set : sets) {
        const AnyOf any(set);
        ASSERT_EQ(any.find(hay, from), expected_any(hay, set, from)) << hay << " @" << from;
      }
    }
  }
}

TEST(UsageFind, LongHaystackAndEdges) {
  std::string hay(100'000, 'x');
  EXPECT_EQ(find_bytes(hay, "\"usage\""), npos);
  hay.replace(hay.size() - 7, 7, "\"usage\"");
  EXPECT_EQ(find_bytes(hay, "\"usage\""), hay.size() - 7);
  EXPECT_EQ(find_bytes(hay, "\"usage\"", hay.size() - 6), npos);
  EXPECT_EQ(find_bytes(hay, ""), 0u);
  EXPECT_EQ(find_bytes(hay, "", hay.size()), hay.size());
  EXPECT_EQ(find_bytes(hay, "", hay.size() + 1), npos);
  EXPECT_EQ(find_bytes("", "a"), npos);
  const std::string_view codex[] = {"\"token_count\"", "\"turn_context\""};
  const AnyOf any(codex);
  hay.replace(50'000, 14, "\"turn_context\"");
  EXPECT_EQ(any.find(hay), 50'000u);
  EXPECT_EQ(any.find(hay, 50'001), npos);
}

}  // namespace
}  // namespace usage
