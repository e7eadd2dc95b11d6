#include "core/rdl/redact/patterns.h"

#include <gtest/gtest.h>

#include <random>

#include "core/rdl/redact/prepare.h"

namespace {

using namespace rdl::redact;

TEST(Patterns, EveryPatternAndDocumentBuilds) {
  EXPECT_TRUE(init_secret_patterns().has_value());
  EXPECT_TRUE(init_path_pattern().has_value());
  EXPECT_TRUE(init_windows_path_pattern().has_value());
  EXPECT_TRUE(init_entropy_pattern().has_value());
  EXPECT_TRUE(init_email_pattern().has_value());
  const base::Status st = prepare();
  EXPECT_TRUE(st.has_value()) << st.error().message;
  EXPECT_EQ(secret_patterns().size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(secret_patterns()[i].group, i < 10 ? 0 : 1) << i;
}

TEST(Patterns, BrokenPatternIsReported) {
  auto r = Regex::compile("(unclosed");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("does not compile"), std::string::npos);
}

TEST(Patterns, RunawayMatchIsAnError) {
  auto re = Regex::compile(R"(^(\w+\s?)*$)");
  ASSERT_TRUE(re.has_value());
  RegexMatch m;
  EXPECT_EQ(re->find(std::string(60, 'a') + "!", 0, m), MatchStatus::error);
  EXPECT_EQ(re->find("aa b", 0, m), MatchStatus::found);
  {
    Regex::ScopedFailAllMatches failing;
    EXPECT_EQ(re->find("aa b", 0, m), MatchStatus::error);
  }
  EXPECT_EQ(re->find("aa b", 0, m), MatchStatus::found);
}

TEST(Patterns, UnicodeAwareAndInvalidUtf8Tolerant) {
  auto re = Regex::compile(R"((?i)\bstraße\b)");
  ASSERT_TRUE(re.has_value());
  RegexMatch m;
  EXPECT_EQ(re->find("die STRASSE", 0, m), MatchStatus::none);  // folding is per character
  EXPECT_EQ(re->find("die STRAẞE", 0, m), MatchStatus::found);
  EXPECT_EQ(re->find("xstraßex", 0, m), MatchStatus::none);
  EXPECT_EQ(re->find("\xFF straße \xFE", 0, m), MatchStatus::found);
  auto ws = Regex::compile(R"(a\sb)");
  EXPECT_EQ(ws->find("a\xE2\x80\x83" "b", 0, m), MatchStatus::found);  // em space
}

// The linear e-mail finder agrees with the compiled e-mail pattern.
TEST(Patterns, EmailFinderMatchesThePattern) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab1.@-_ %Z";
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    std::vector<std::pair<std::size_t, std::size_t>> by_regex, by_finder;
    std::vector<std::pair<std::size_t, std::size_t>> dom_regex, dom_finder;
    email_pattern().for_each(s, [&](const RegexMatch& m) {
      by_regex.emplace_back(m.begin, m.end);
      dom_regex.emplace_back(m.g1_begin, m.g1_end);
    });
    std::size_t off = 0;
    EmailMatch em;
    while (off <= s.size() && find_email(s, off, em)) {
      by_finder.emplace_back(em.begin, em.end);
      dom_finder.emplace_back(em.domain_begin, em.domain_end);
      off = em.end;
    }
    ASSERT_EQ(by_regex, by_finder) << s;
    ASSERT_EQ(dom_regex, dom_finder) << s;
  }
}

// The linear entropy scan and the shortcuts that skip a pattern agree with the patterns.
TEST(Patterns, ShortcutsMatchThePatterns) {
  std::mt19937 rng(11);
  const std::string alphabet = "aZ09+/=_- .:\\%?&-x";
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int len = static_cast<int>(rng() % 80);
    const bool runs = rng() % 2 == 0;
    for (int i = 0; i < len; ++i) s += runs && rng() % 8 != 0 ? alphabet[rng() % 9] : alphabet[rng() % alphabet.size()];
    std::vector<std::pair<std::size_t, std::size_t>> by_regex, by_scan;
    entropy_pattern().for_each(s, [&](const RegexMatch& m) { by_regex.emplace_back(m.begin, m.end); });
    for_each_entropy_candidate(s, [&](std::size_t b, std::size_t e) { by_scan.emplace_back(b, e); });
    ASSERT_EQ(by_regex, by_scan) << s;
    RegexMatch m;
    if (windows_path_pattern().find(s, 0, m) == MatchStatus::found) {
      ASSERT_TRUE(may_hold_windows_path(s)) << s;
    }
    for (const SecretPattern& p : secret_patterns()) {
      if (p.needs_one_of.empty() || p.regex.find(s, 0, m) != MatchStatus::found) continue;
      ASSERT_NE(s.find_first_of(p.needs_one_of), std::string::npos) << s;
    }
  }
  EXPECT_TRUE(may_hold_windows_path("%USERPROFILE%"));
  EXPECT_TRUE(may_hold_windows_path("c:\\x"));
  EXPECT_TRUE(may_hold_windows_path("\\\\srv"));
  EXPECT_FALSE(may_hold_windows_path("error: a\\b"));
}

TEST(Patterns, EmailFinderIsLinear) {
  // Many at signs without a domain: the regex engine would retry every start position.
  std::string s(200000, 'a');
  for (std::size_t i = 100; i < s.size(); i += 100) s[i] = '@';
  EmailMatch m;
  EXPECT_FALSE(find_email(s, 0, m));
}

}  // namespace
