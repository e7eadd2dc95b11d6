#include "core/rdl/ids.h"

#include <gtest/gtest.h>

#include <set>

namespace rdl {
namespace {

TEST(Uuid, TextRoundTrip) {
  auto id = ids::parse("2ED6657D-e927-568b-95e1-2665a8aea6a2");
  ASSERT_TRUE(id);
  EXPECT_EQ(ids::to_text(*id), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  EXPECT_FALSE(ids::parse("2ed6657d-e927-568b-95e1-2665a8aea6a"));
  EXPECT_FALSE(ids::parse("2ed6657d_e927-568b-95e1-2665a8aea6a2"));
  EXPECT_FALSE(ids::parse("2ed6657d-e927-568b-95e1-2665a8aea6g2"));
}

TEST(Uuid, Version5KnownVector) {
  Uuid id = ids::uuid_v5(ids::kDnsNamespace, "www.example.com");
  EXPECT_EQ(ids::to_text(id), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  EXPECT_EQ(id.version(), 5);
  EXPECT_EQ(id.variant_bits(), 2);
  EXPECT_EQ(ids::rdl_namespace(), ids::uuid_v5(ids::kUrlNamespace, ids::kRdlNamespaceUrl));
  EXPECT_EQ(ids::rdl_namespace().version(), 5);
}

TEST(Uuid, Version7FromInjectedSources) {
  base::FakeClock clock(0x0123'4567'89ab);
  auto zeros = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0); };
  EXPECT_EQ(ids::to_text(ids::uuid_v7(clock, zeros)), "01234567-89ab-7000-8000-000000000000");
  auto ones = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0xff); };
  EXPECT_EQ(ids::to_text(ids::uuid_v7(clock, ones)), "01234567-89ab-7fff-bfff-ffffffffffff");
  clock.set_now_ms(-5);
  EXPECT_EQ(ids::to_text(ids::uuid_v7(clock, zeros)), "00000000-0000-7000-8000-000000000000");
}

TEST(Uuid, Version7Distinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    Uuid id = ids::new_uuid_v7();
    ASSERT_EQ(id.version(), 7);
    ASSERT_EQ(id.variant_bits(), 2);
    seen.insert(ids::to_text(id));
  }
  EXPECT_EQ(seen.size(), 10000u);
}

TEST(DedupeKeys, EscapingAndHours) {
  using namespace envelope;
  EXPECT_EQ(dedupe_key_parts1_hour("a|b%c", 1'700'000'000), "a%7Cb%25c|2023-11-14T22:00:00Z");
  EXPECT_EQ(dedupe_key_parts1_hour("%7C", 0), "%257C|1970-01-01T00:00:00Z");
  EXPECT_EQ(dedupe_key_parts2_hour("", "", 0), "||1970-01-01T00:00:00Z");
  EXPECT_EQ(dedupe_key_parts1_hour("d", 3599), dedupe_key_parts1_hour("d", 0));
  EXPECT_EQ(dedupe_key_parts1_hour("d", -1), "d|1969-12-31T23:00:00Z");
  EXPECT_EQ(dedupe_key_parts1_hour("d", -3600), "d|1969-12-31T23:00:00Z");
  EXPECT_EQ(dedupe_key_parts1_hour("x", -3601), "x|1969-12-31T22:00:00Z");
  EXPECT_EQ(dedupe_key_parts4_hour("dev", "codex", "k|1", "m", 7200), "dev|codex|k%7C1|m|1970-01-01T02:00:00Z");
}

TEST(DerivedIds, ChainAndJoined) {
  using namespace envelope;
  Uuid a = uuid_v5_chain("ai.usage.hourly", "k");
  EXPECT_EQ(a, uuid_v5_chain("ai.usage.hourly", "k"));
  EXPECT_NE(a, uuid_v5_chain("os.app.frontmost", "k"));
  EXPECT_EQ(a, ids::uuid_v5(ids::uuid_v5(ids::rdl_namespace(), "ai.usage.hourly"), "k"));
  EXPECT_EQ(a.version(), 5);
  EXPECT_EQ(a.variant_bits(), 2);
  Uuid j = uuid_v5_joined("t", {"a", "b"});
  EXPECT_EQ(j, uuid_v5_joined("t", {std::string("a\x1f" "b")}));
  EXPECT_EQ(uuid_v5_joined("t", {}), ids::uuid_v5(ids::uuid_v5(ids::kOidNamespace, "t"), ""));
  EXPECT_NE(j, uuid_v5_joined("t", {"ab"}));
  EXPECT_EQ(j.version(), 5);
}

}  // namespace
}  // namespace rdl
