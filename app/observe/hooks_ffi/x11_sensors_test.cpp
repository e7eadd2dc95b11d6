// The sensors against a real X server: the detection observer with the /proc source and
// the X11 window system, the sink with its watcher, and the clipboard poll, with a small
// xcb client running under the name of a catalogued app (`cursor`).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/observe/clipboard/clipboard.h"
#include "app/observe/detection/detection.h"
#include "app/observe/hooks_ffi/rules_testing.h"
#include "app/observe/hooks_ffi/apps_port_testing.h"
#include "app/observe/hooks_ffi/sensor_context.h"
#include "app/observe/hooks_ffi/x11_testing.h"
#include "core/catalog/catalog.h"
#include "core/logging/logging.h"
#include "platform/desktop/testing.h"
#include "platform/file_info.h"

namespace hooks_ffi {
namespace {

namespace fi = platform::windows::file_info;
using platform::desktop::testing::Child;
using platform::desktop::testing::eventually;

using Rules = testing::Rules;

class X11Sensors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::desktop::testing::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
    xvfb_ = std::make_unique<platform::desktop::testing::Xvfb>();
    ASSERT_TRUE(xvfb_->running());
    fi::install_catalogue(std::make_shared<Rules>());
    logging::install(sink_);
    SinkPorts p;
    p.activity = &activity_;
    p.apps = testing::catalogue_only_apps_port();
    p.policy = [] {
      legacy_policy::LegacyPolicyState s;
      s.paused = 0;
      s.mode = legacy_policy::monitor;
      s.level = 3;
      return s;
    };
    p.push_records = [this](std::vector<ingest::IngestRecord> r) {
      std::lock_guard lock(mu_);
      for (auto& x : r) records_.push_back(std::move(x));
    };
    sink_ctx_ = std::make_unique<SensorContext>(catalog::load_embedded_index(), p);
    ASSERT_NO_FATAL_FAILURE(observer_.start(*sink_ctx_, false));
  }
  void TearDown() override {
    observer_.stop();
    logging::uninstall();
  }
  std::vector<rdl::RdlEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::optional<rdl::RdlEvent> event(std::string_view type) {
    for (const auto& e : events())
      if (e.event_type == type) return e;
    return std::nullopt;
  }

  std::unique_ptr<platform::desktop::testing::Xvfb> xvfb_;
  std::shared_ptr<logging::CapturingSink> sink_ = std::make_shared<logging::CapturingSink>();
  std::mutex mu_;
  std::vector<rdl::RdlEvent> events_;
  std::vector<ingest::IngestRecord> records_;
  base::FakeClock watcher_clock_;
  os_activity::OsActivity activity_{
      os_activity::Ports{[this](rdl::RdlEvent e) {
                           std::lock_guard lock(mu_);
                           events_.push_back(std::move(e));
                           return rdl::EmitOutcome::queued("id", 1, 1);
                         },
                         [] { return true; }, [] { return std::optional<std::string>("dev"); }, nullptr,
                         [] { return std::optional<platform::desktop::InputTicks>(platform::desktop::InputTicks{0, 0}); }, nullptr, nullptr,
                         nullptr}};
  std::unique_ptr<SensorContext> sink_ctx_;
  testing::DesktopObserver observer_;
};

TEST_F(X11Sensors, AWindowedAppIsLaunchedAndExitsAfterTheDebounce) {
  Child client({platform::desktop::testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  const auto pid = static_cast<std::uint32_t>(client.pid());
  ASSERT_TRUE(eventually([&] { return event("os.app.launched").has_value(); }));
  const auto launched = *event("os.app.launched");
  EXPECT_EQ(launched.attributes.at("process.pid"), pid);
  EXPECT_EQ(launched.attributes.at("morvenet.app.bundle_id"), "cursor");
  EXPECT_TRUE(sink_->contains("launch cursor → action=None, 0 discovery event(s)"));

  ASSERT_TRUE(client.command("unmap"));
  const auto unmapped = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return event("os.app.quit").has_value(); }, 15'000));
  // The loss of the window is an exit only once it lasted more than 2999 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - unmapped, std::chrono::milliseconds(2999));
}

TEST_F(X11Sensors, TheActiveWindowIsTheFrontmostAppAndWakesTheObserver) {
  Child client({platform::desktop::testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  ASSERT_TRUE(eventually([&] { return event("os.app.launched").has_value(); }));
  const std::uint64_t before = observer_.detection().sweeps();
  ASSERT_TRUE(client.command("activate"));
  EXPECT_TRUE(eventually([&] { return observer_.detection().sweeps() > before; }));

  auto ws = platform::desktop::open_window_system(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(ws);
  std::shared_ptr<platform::desktop::WindowSystem> w(std::move(*ws));
  base::FakeClock clock;
  os_activity::Ports p;
  p.ingest_enabled = [] { return true; };
  p.last_input = [] { return platform::desktop::InputTicks{0, 0}; };
  p.frontmost_ai_app = [&]() -> std::optional<std::string> {
    auto fg = w->foreground_pid();
    if (!fg) return std::nullopt;
    auto d = fi::describe_process(*fg);
    if (!d) return std::nullopt;
    return sink_ctx_->is_catalogued_app(d->identity_name, d->identity_publisher);
  };
  os_activity::OsActivity sampler(p, &clock);
  for (int i = 0; i < 10; ++i) sampler.cycle();
  EXPECT_EQ(sampler.state_copy().frontmost_bundle_id, "cursor");
}

TEST_F(X11Sensors, ACopyInTheAppInFrontIsACopyFromAnAiApp) {
  Child client({platform::desktop::testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  ASSERT_TRUE(client.command("activate"));
  clipboard::Sources sources = clipboard::linux_sources(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(sources.clipboard && sources.windows);
  clipboard::Callbacks cb{
      [this](std::uint32_t seq, const char* b, const char* t) { sink_ctx_->on_clipboard_change(seq, b, t); },
      [this](const char* b, const char* t) { sink_ctx_->on_foreground_change(b, t); }};
  clipboard::PollState state;
  clipboard::poll_once(state, sources, cb);  // primes
  const std::uint32_t first = *state.last_sequence;
  ASSERT_TRUE(client.command("own-clipboard"));
  ASSERT_TRUE(eventually([&] {
    clipboard::poll_once(state, sources, cb);
    return state.last_sequence > first;
  }));
  ASSERT_TRUE(eventually([&] { return event("os.clipboard.risk").has_value(); }));
  EXPECT_EQ(event("os.clipboard.risk")->attributes.at("morvenet.clipboard.direction"), "copy_from_ai_app");
  std::lock_guard lock(mu_);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].metadata->at("direction"), "copied-from-ai");
}

}  // namespace
}  // namespace hooks_ffi
