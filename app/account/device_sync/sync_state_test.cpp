#include "app/account/device_sync/sync_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/test_support.h"
#include "platform/read_file.h"

namespace device_sync {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

std::string read(const fs::path& p) {
  return platform::read_file_bounded(p, 1 << 20).value_or("<missing>");
}

void write(const fs::path& p, std::string_view text) { std::ofstream(p) << text; }

TEST(SyncStateFile, EmptyStateText) {
  EXPECT_EQ(serialize_state({}),
            R"({"device_id":null,"last_hash":null,"last_ok_at":null,"last_full_at":null,"last_error":null})");
  SyncState s{"dev-1", "ab\"c", 17, -3, "http_404"};
  EXPECT_EQ(serialize_state(s),
            R"({"device_id":"dev-1","last_hash":"ab\"c","last_ok_at":17,"last_full_at":-3,"last_error":"http_404"})");
  EXPECT_EQ(parse_state(serialize_state(s)), s);
}

TEST(SyncStateFile, ReadingTable) {
  const SyncState empty;
  const SyncState dev{"d", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    const char* text;
    std::optional<SyncState> want;
  } cases[] = {
      {R"({"device_id":"d"})", dev},
      {R"({"device_id":"d","extra":[1,2]})", dev},
      {R"(  {"device_id":"d"}  )", dev},
      {R"({})", empty},
      {R"({"device_id":null,"last_ok_at":null})", empty},
      {R"({"device_id":"d","device_id":"e"})", std::nullopt},
      {R"({"last_ok_at":"12"})", std::nullopt},
      {R"({"last_ok_at":1.5})", std::nullopt},
      {R"({"device_id":7})", std::nullopt},
      {R"({"device_id":"d"} x)", std::nullopt},
      {R"([])", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_state(c.text), c.want) << c.text;
}

TEST(SyncStateFile, LoadGivesEmptyStateOnAnyFailure) {
  TempDir dir;
  const fs::path p = dir.path() / "device-sync-state.json";
  EXPECT_EQ(load_state(p), SyncState{});
  write(p, R"({"device_id":"d","device_id":"d"})");
  EXPECT_EQ(load_state(p), SyncState{});
  write(p, R"({"device_id":"d","last_ok_at":5})");
  EXPECT_EQ(load_state(p), (SyncState{"d", std::nullopt, 5, std::nullopt, std::nullopt}));
  // A link in place of the file is not followed.
  const fs::path target = dir.path() / "elsewhere.json";
  write(target, R"({"device_id":"d"})");
  fs::remove(p);
  fs::create_symlink(target, p);
  EXPECT_EQ(load_state(p), SyncState{});
}

TEST(SyncStateFile, SaveIsOwnerOnly) {
  TempDir dir;
  const fs::path p = dir.path() / "state" / "device-sync-state.json";
  save_state(p, SyncState{"d", "h", 1, 2, std::nullopt});
  EXPECT_EQ(read(p), R"({"device_id":"d","last_hash":"h","last_ok_at":1,"last_full_at":2,"last_error":null})");
  EXPECT_EQ(platform::testing::mode_of(p) & 0777, 0600u);
}

TEST(SyncStateOps, RecordUnauthorizedWritesOnce) {
  TempDir dir;
  const fs::path p = dir.path() / "device-sync-state.json";
  SyncStateCell cell;
  cell.set(SyncState{"d", "h", 1, 2, "unavailable"});
  record_unauthorized(cell, p);
  EXPECT_EQ(cell.get().last_error, "sync_unauthorized");
  EXPECT_EQ(read(p), R"({"device_id":"d","last_hash":"h","last_ok_at":1,"last_full_at":2,"last_error":"sync_unauthorized"})");
  // Already set: nothing is written (a file removed in between stays removed).
  fs::remove(p);
  record_unauthorized(cell, p);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(cell.get().last_error, "sync_unauthorized");
}

TEST(SyncStateOps, ResetKeepsDeviceAndLastOk) {
  TempDir dir;
  const fs::path p = dir.path() / "device-sync-state.json";
  write(dir.path() / "usage-checkpoint.json", "{}");
  SyncStateCell cell;
  cell.set(SyncState{"d", "h", 10, 20, "consent_required"});
  std::optional<usage_collector::UsageCollector> collector;
  collector.emplace();
  reset_state(cell, dir.path(), p, collector);
  EXPECT_FALSE(collector.has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "usage-checkpoint.json"));
  const SyncState want{"d", std::nullopt, 10, std::nullopt, std::nullopt};
  EXPECT_EQ(cell.get(), want);
  EXPECT_EQ(load_state(p), want);
  // A missing checkpoint is no error.
  reset_state(cell, dir.path(), p, collector);
  EXPECT_EQ(cell.get(), want);
}

TEST(SyncStateOps, AdoptDeviceIdTable) {
  const SyncState full{"a", "h", 1, 2, "e"};
  struct Case {
    SyncState before;
    std::optional<std::string> session;
    SyncState want;
  } cases[] = {
      {full, "a", full},
      {SyncState{}, std::nullopt, SyncState{}},
      {full, "b", SyncState{"b", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {full, std::nullopt, SyncState{}},
      {SyncState{std::nullopt, "h", 1, 2, "e"}, "a", SyncState{"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (auto& c : cases) {
    SyncState s = c.before;
    adopt_device_id(s, c.session);
    EXPECT_EQ(s, c.want) << c.session.value_or("-");
  }
}

}  // namespace
}  // namespace device_sync
