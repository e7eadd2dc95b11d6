#include "app/account/device_sync/status_view.h"

#include <gtest/gtest.h>

namespace device_sync {
namespace {

TEST(SyncStateView, Table) {
  legacy_policy::LegacyPolicyState enrolled;
  enrolled.mode = legacy_policy::warn;
  enrolled.level = 5;
  enrolled.collection_enforced = 1;
  legacy_policy::LegacyPolicyState unenrolled = enrolled;
  unenrolled.mode = legacy_policy::not_enrolled;
  const SyncState synced{"d", "h", 1767225600, 1767225600, std::nullopt};
  const SyncState failed{"d", std::nullopt, std::nullopt, std::nullopt, "http_403"};
  struct Case {
    std::optional<legacy_policy::LegacyPolicyState> policy;
    SyncState state;
    const char* want;
  } cases[] = {
      {std::nullopt, {}, R"({"enrolled":false,"level":"off","enforced":false,"private_use_allowed":false,"last_ok_at":null,"last_error":null})"},
      {unenrolled, synced, R"({"enrolled":false,"level":"off","enforced":false,"private_use_allowed":false,"last_ok_at":1767225600,"last_error":null})"},
      {enrolled, synced, R"({"enrolled":true,"level":"content","enforced":true,"private_use_allowed":false,"last_ok_at":1767225600,"last_error":null})"},
      {enrolled, failed, R"({"enrolled":true,"level":"content","enforced":true,"private_use_allowed":false,"last_ok_at":null,"last_error":"http_403"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_status_view(c.policy, c.state), c.want);
}

}  // namespace
}  // namespace device_sync
