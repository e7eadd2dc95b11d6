#include "core/secrets/secret_store.h"

#include <gtest/gtest.h>

namespace {

TEST(MemorySecretStore, StoresReadsAndDeletes) {
  secrets::MemorySecretStore store;
  auto missing = store.get("a");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(store.put("a", "one").has_value());
  ASSERT_TRUE(store.put("a", "two").has_value());
  EXPECT_EQ(store.get("a").value(), std::optional<std::string>("two"));
  ASSERT_TRUE(store.remove("a").has_value());
  ASSERT_TRUE(store.remove("a").has_value());
  EXPECT_FALSE(store.get("a").value().has_value());
}

TEST(MemorySecretStore, InjectedFailuresAndLoss) {
  secrets::MemorySecretStore store;
  store.seed("k", "v");
  store.fail_next(secrets::FakeOp::get);
  EXPECT_FALSE(store.get("k").has_value());
  EXPECT_EQ(store.get("k").value(), std::optional<std::string>("v"));
  store.fail_always(secrets::FakeOp::put, {-3002, "I/O entity not found"});
  EXPECT_EQ(store.put("k", "w").error().code, -3002);
  EXPECT_EQ(store.put("k", "w").error().code, -3002);
  store.clear_failures();
  EXPECT_TRUE(store.put("k", "w").has_value());
  EXPECT_EQ(store.put(std::string_view("a\0b", 3), "x").error().code, -1);
  store.lose("k");
  EXPECT_FALSE(store.peek("k").has_value());
}

}  // namespace
