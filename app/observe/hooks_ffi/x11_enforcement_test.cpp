// Enforcement against a real X server: the detection observer over /proc and X11, the
// sink with the real AI-apps port and a legacy policy record, and a windowed xcb client
// running under the name of a catalogued app (`cursor`). Strict mode ends it through its
// pidfd and shows the deter dialog, also while the device is inactive; monitor mode leaves
// it running, and a device without a policy yet warns and leaves it running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/observe/detection/detection.h"
#include "app/observe/hooks_ffi/ai_apps_port.h"
#include "app/observe/hooks_ffi/dialog_testing.h"
#include "app/observe/hooks_ffi/enforcement.h"
#include "app/observe/hooks_ffi/rules_testing.h"
#include "app/observe/hooks_ffi/sensor_context.h"
#include "app/observe/hooks_ffi/x11_testing.h"
#include "core/catalog/catalog.h"
#include "core/logging/logging.h"
#include "platform/desktop/testing.h"
#include "platform/file_info.h"
#include "platform/pidfd.h"

namespace hooks_ffi {
namespace {

namespace fi = platform::windows::file_info;
using platform::desktop::testing::Child;
using platform::desktop::testing::eventually;

// Ended: gone, or a zombie its parent (the test) has not reaped yet.
bool has_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class X11Enforcement : public ::testing::Test {
 protected:
  void start(legacy_policy::SensorPolicy& record) {
    if (!platform::desktop::testing::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
    xvfb_ = std::make_unique<platform::desktop::testing::Xvfb>();
    ASSERT_TRUE(xvfb_->running());
    fi::install_catalogue(std::make_shared<testing::Rules>());
    logging::install(sink_);
    EnforcementPorts e = default_enforcement_ports();
    e.terminate = [this](std::int32_t pid) {
      TerminateOps ops = default_terminate_ops();
      ops.handle_of = [this](std::uint32_t p) { return observer_.detection().process_handle(p); };
      return terminate_pid(pid, ops);
    };
    e.push_records = [this](std::vector<ingest::IngestRecord> r) { buffer_.push_records(std::move(r)); };
    SinkPorts p;
    p.apps = make_ai_apps_port(e);
    p.policy = [&record] { return record.get().value_or(legacy_policy::LegacyPolicyState{}); };
    p.push_records = [this](std::vector<ingest::IngestRecord> r) { buffer_.push_records(std::move(r)); };
    sink_ctx_ = std::make_unique<SensorContext>(catalog::load_embedded_index(), p);
    ASSERT_NO_FATAL_FAILURE(observer_.start(*sink_ctx_, true));
  }
  void TearDown() override {
    observer_.stop();
    logging::uninstall();
  }
  void expect_not_enforced(legacy_policy::SensorPolicy& record);
  std::vector<std::string> buffered_types() {
    std::vector<std::string> out;
    for (const auto& r : buffer_.take(0)) out.push_back(std::string(ingest::type_word(r.type)));
    return out;
  }

  std::unique_ptr<platform::desktop::testing::Xvfb> xvfb_;
  std::shared_ptr<logging::CapturingSink> sink_ = std::make_shared<logging::CapturingSink>();
  ingest::IngestBuffer buffer_;
  std::unique_ptr<SensorContext> sink_ctx_;
  testing::DesktopObserver observer_;
};

TEST_F(X11Enforcement, StrictModeEndsTheAppAndShowsTheDeterDialog) {
  legacy_policy::SensorPolicy record;
  record.create(false);
  record.apply_enrollment("strict", "apps", std::nullopt, std::nullopt, std::nullopt);
  start(record);
  if (IsSkipped()) return;
  auto& shell = testing::dialog_shell();
  const std::size_t dialogs = shell.emitted().size();
  Child client({platform::desktop::testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  ASSERT_TRUE(eventually([&] { return has_ended(client.pid()); }, 15'000)) << "the app was not ended";
  ASSERT_TRUE(eventually([&] { return shell.emitted().size() > dialogs; }));
  const auto emitted = shell.emitted();
  EXPECT_EQ(emitted[dialogs].first, "tarvik://block-dialog");
  EXPECT_EQ(base::dump_compact(emitted[dialogs].second), R"({"bundle_id":"cursor","mode":"deter"})");
  const auto types = buffered_types();
  EXPECT_NE(std::find(types.begin(), types.end(), "deter-succeeded"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "discovery"), types.end());
  EXPECT_TRUE(sink_->contains("deter cursor → DeterSucceeded"));
}

// Launches the client under `record` and checks that nothing is enforced.
void X11Enforcement::expect_not_enforced(legacy_policy::SensorPolicy& record) {
  start(record);
  if (IsSkipped()) return;
  auto& shell = testing::dialog_shell();
  const std::size_t dialogs = shell.emitted().size();
  Child client({platform::desktop::testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  ASSERT_TRUE(eventually([&] { return sink_->contains("launch cursor → action=None"); }, 15'000));
  // Two more sweeps after the launch: a deter would have happened inside the first.
  const std::uint64_t sweeps = observer_.detection().sweeps();
  ASSERT_TRUE(eventually([&] { return observer_.detection().sweeps() >= sweeps + 2; }, 15'000));
  EXPECT_FALSE(has_ended(client.pid()));
  EXPECT_EQ(shell.emitted().size(), dialogs);
  const auto types = buffered_types();
  EXPECT_EQ(std::find(types.begin(), types.end(), "deter-succeeded"), types.end());
  EXPECT_EQ(std::find(types.begin(), types.end(), "deter-failed"), types.end());
}

TEST_F(X11Enforcement, NothingIsEnforcedInMonitorMode) {
  legacy_policy::SensorPolicy record;
  record.create(false);
  record.apply_enrollment("monitor", "apps", std::nullopt, std::nullopt, std::nullopt);
  expect_not_enforced(record);
}

// Whether the device is active decides only about records: a strict organisation's app is
// ended all the same, with its deter records and no discovery record.
TEST_F(X11Enforcement, StrictModeWhileInactiveStillEndsTheApp) {
  legacy_policy::SensorPolicy record;
  record.create(false);
  record.apply_enrollment("strict", "apps", std::nullopt, std::nullopt, std::nullopt);
  record.apply_answer("paused", false, "strict", "apps", std::nullopt, std::nullopt);
  start(record);
  if (IsSkipped()) return;
  auto& shell = testing::dialog_shell();
  const std::size_t dialogs = shell.emitted().size();
  Child client({platform::desktop::testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  ASSERT_TRUE(eventually([&] { return has_ended(client.pid()); }, 15'000)) << "the app was not ended";
  ASSERT_TRUE(eventually([&] { return shell.emitted().size() > dialogs; }));
  EXPECT_EQ(base::dump_compact(shell.emitted()[dialogs].second), R"({"bundle_id":"cursor","mode":"deter"})");
  const auto types = buffered_types();
  EXPECT_NE(std::find(types.begin(), types.end(), "deter-succeeded"), types.end());
  EXPECT_EQ(std::find(types.begin(), types.end(), "discovery"), types.end());
}

// Enrolled, before the first policy: the warn dialog, and the app keeps running.
TEST_F(X11Enforcement, BeforeAPolicyIsKnownTheUserIsWarned) {
  legacy_policy::SensorPolicy record;
  record.create(true);
  start(record);
  if (IsSkipped()) return;
  auto& shell = testing::dialog_shell();
  const std::size_t dialogs = shell.emitted().size();
  Child client({platform::desktop::testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  ASSERT_TRUE(eventually([&] { return shell.emitted().size() > dialogs; }, 15'000));
  EXPECT_EQ(base::dump_compact(shell.emitted()[dialogs].second), R"({"bundle_id":"cursor","mode":"warn"})");
  const std::uint64_t sweeps = observer_.detection().sweeps();
  ASSERT_TRUE(eventually([&] { return observer_.detection().sweeps() >= sweeps + 2; }, 15'000));
  EXPECT_FALSE(has_ended(client.pid()));
  const auto types = buffered_types();
  EXPECT_EQ(std::find(types.begin(), types.end(), "deter-succeeded"), types.end());
  EXPECT_EQ(std::find(types.begin(), types.end(), "deter-failed"), types.end());
}

}  // namespace
}  // namespace hooks_ffi
