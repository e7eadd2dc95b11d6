// The pidfd kept with a description: taken only for the process the snapshot saw.
#include <sys/eventfd.h>

#include <gtest/gtest.h>

#include "app/observe/detection/detection.h"
#include "platform/fake_desktop_sources.h"
#include "platform/fake_process_source.h"

namespace detection {
namespace {

using platform::processes::ProcessEntry;
using platform::processes::testing::FakeProcessSource;

struct HandleRig {
  base::FakeClock clock;
  std::shared_ptr<FakeProcessSource> processes = std::make_shared<FakeProcessSource>(7, 1);
  bool pidfds = true;
  int opened = 0;
  std::vector<std::string> delivered;
  std::unique_ptr<DetectionContext> ctx;

  HandleRig() {
    DetectionPorts p;
    p.processes = processes;
    p.describe = [](std::uint32_t) { return std::optional<Description>(Description{"cursor", std::nullopt}); };
    p.classify = [](std::string_view, const std::optional<std::string>&) { return true; };
    p.deliver = [this](std::uint32_t kind, const char* b, const char*, std::uint32_t pid) {
      delivered.push_back(std::to_string(kind) + " " + b + " " + std::to_string(pid));
    };
    // Any descriptor stands for the process handle here.
    p.open_pidfd = [this](std::uint32_t) -> std::optional<platform::UniqueFd> {
      if (!pidfds) return std::nullopt;
      ++opened;
      return platform::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    };
    ctx = std::make_unique<DetectionContext>(p, nullptr, &clock);
  }
  ProcessEntry cursor(std::uint64_t ticks) {
    ProcessEntry e = processes->entry(40, "cursor");
    e.start_ticks = ticks;
    return e;
  }
};

TEST(DetectionHandles, KeptOnlyForTheProcessTheSnapshotSaw) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> reread_ticks;  // none: read again unchanged
    bool pidfds;
    bool described;
    bool handle;
  };
  const Case cases[] = {
      {"same process", std::nullopt, true, true, true},
      {"pid reused between snapshot and open", 999, true, false, false},
      {"no pidfds on this kernel", std::nullopt, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandleRig rig;
    rig.pidfds = c.pidfds;
    rig.processes->set({rig.cursor(500)});
    if (c.reread_ticks) rig.processes->set_reread(40, rig.cursor(*c.reread_ticks));
    rig.ctx->initial_sweep();
    EXPECT_EQ(rig.ctx->cache_size(), c.described ? 1u : 0u);
    EXPECT_EQ(rig.ctx->process_handle(40) != nullptr, c.handle);
    EXPECT_EQ(rig.delivered.empty(), !c.described);
  }
}

TEST(DetectionHandles, DroppedWhenTheProcessEnds) {
  HandleRig rig;
  rig.processes->set({rig.cursor(500)});
  rig.ctx->initial_sweep();
  auto handle = rig.ctx->process_handle(40);
  ASSERT_NE(handle, nullptr);
  rig.processes->set({});
  rig.ctx->refresh_observer_state();
  EXPECT_EQ(rig.ctx->process_handle(40), nullptr);
  EXPECT_TRUE(handle->valid()) << "a handle in use stays open until its last user lets go";
  EXPECT_EQ(rig.opened, 1);
}

}  // namespace
}  // namespace detection
