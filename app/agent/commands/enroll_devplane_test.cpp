// The enroll command with the enrollment module's sign-in against the stand-in control
// plane, in the development configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/agent/commands/commands.h"
#include "app/agent/commands/enrollment_link.h"
#include "app/agent/recorders/ports_testing.h"
#include "app/account/device_state/device_state.h"
#include "app/account/device_state/legacy_policy.h"
#include "app/account/session/session.h"
#include "app/account/token/wiring/wiring.h"
#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/services.h"
#include "app/agent/recorders/services_testing.h"
#include "app/agent/testing/gated_sleeper.h"
#include "core/secrets/secret_store.h"
#include "platform/presence.h"
#include "tools/devplane/devplane.h"
#include "platform/linux/test_support.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

using platform::testing::ScopedEnv;

TEST(EnrollThroughTheControlPlane, TheSignInEnrollsTheDeviceAndStartsTheWorkers) {
  ScopedEnv dev("TARVIK_DEVELOPMENT", "1");
  ScopedEnv opener("TARVIK_SIGNIN_OPENER", "http-get");
  char tmpl[] = "/tmp/tarvik-commands-enroll-XXXXXX";
  const fs::path tmp = ::mkdtemp(tmpl);

  devplane::DevPlane plane(devplane::DevPlane::Options{"127.0.0.1", 0, "", /*complete_signin=*/true});
  ASSERT_TRUE(plane.start());
  secrets::MemorySecretStore store;
  hello::FakeHello hello;
  hello.set_availability(hello::HelloAvailability::device_not_present);
  keychain::Keychain chain{store, hello};
  session::SessionStore session_store{&chain};
  device_state::Store device{[&] { return std::optional<fs::path>(tmp / "device-state.json"); },
                             device_state::ProducerLink{[](std::optional<std::string>) {}, {}}};
  keychain::install_process(&chain);
  session::install_process(&session_store);
  device_state::install_process(&device);

  base::FakeClock clock{1735787045000};
  testing_support::GatedSleeper sleeper{&clock};
  services::StandIns si = services::make_stand_ins();
  platform::shell::HeadlessShell shell;
  {
    lib::AppEnv env;
    env.clock = &clock;
    env.sleeper = &sleeper;
    lib::App app(shell, si.services, env);
    StandInPorts ports = make_stand_in_ports(app);
    ports.ports.credentials = session_credentials(enrollment_sign_in(), enrollment_opener());
    Commands cmds(app, ports.ports, app_config::development());
    const base::Json args{{"controlUrl", plane.base_url()}, {"functionsUrl", plane.base_url() + "/"}};

    const auto reply = cmds.dispatch("enroll", args);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->ok) << reply->json;
    auto policy = base::parse_strict(reply->json);
    ASSERT_TRUE(policy);
    EXPECT_EQ((*policy)["device_id"], *session::device_id());
    EXPECT_TRUE(session::is_enrolled());
    EXPECT_EQ(session::functions_url(), plane.base_url() + "/");
    EXPECT_TRUE(app.device_sync_started().load());
    EXPECT_EQ(ports.journal->count("settings_native::register_login_item after enrollment"), 1u);

    const auto again = cmds.dispatch("enroll", args);
    EXPECT_EQ(again->json, R"({"code":"keychain","status":null,"reason":"this PC is already enrolled"})");
    EXPECT_EQ(cmds.dispatch("get_advanced", base::Json::object())->json.find(*session::device_id()), 14u);
  }
  device_state::install_process(nullptr);
  session::install_process(nullptr);
  keychain::install_process(nullptr);
  fs::remove_all(tmp);
}

// A sleeper of fake time that raises `stop` at its first sleep: one pass of a loop.
class OnePass final : public base::Sleeper {
 public:
  OnePass(base::FakeClock& clock, base::StopSignal& stop) : clock_(clock), stop_(stop) {}
  bool sleep_ms(std::int64_t ms, base::StopSignal*) override {
    clock_.advance_ms(ms);
    stop_.request_stop();
    return false;
  }

 private:
  base::FakeClock& clock_;
  base::StopSignal& stop_;
};

// get_status reads the standing that enrolment, the token lifecycle's policy answers and
// the un-enrolment write: the commands of this build over the process's modules.
TEST(EnrollThroughTheControlPlane, GetStatusShowsTheEnrolledDeviceAndThePolicyOfTheControlPlane) {
  struct Case {
    const char* enrolled_mode;  // devplane's policy at enrolment
    const char* answered_mode;  // and in the first refresh answer
    base::Json after_enrollment;
    base::Json after_answer;
  };
  const Case cases[] = {
      {"monitor", "strict", {{"state", "enrolled-synced"}, {"mode", "monitor"}},
       {{"state", "enrolled-synced"}, {"mode", "strict"}}},
      {"warn", "monitor", {{"state", "enrolled-synced"}, {"mode", "warn"}},
       {{"state", "enrolled-synced"}, {"mode", "monitor"}}},
  };
  ScopedEnv dev("TARVIK_DEVELOPMENT", "1");
  ScopedEnv opener("TARVIK_SIGNIN_OPENER", "http-get");
  for (const Case& c : cases) {
    char tmpl[] = "/tmp/tarvik-commands-status-XXXXXX";
    const fs::path tmp = ::mkdtemp(tmpl);
    // Enrollment registers the login item: in the fixture's configuration folder.
    ScopedEnv config("XDG_CONFIG_HOME", (tmp / "cfg").c_str());
    devplane::DevPlane plane(devplane::DevPlane::Options{"127.0.0.1", 0, "", /*complete_signin=*/true});
    {
      std::lock_guard lock(plane.state_mutex());
      plane.state()["policy"] = {{"enforcement_mode", c.enrolled_mode}, {"collection_level", "activity"}};
    }
    ASSERT_TRUE(plane.start());
    secrets::MemorySecretStore store;
    hello::FakeHello hello;
    hello.set_availability(hello::HelloAvailability::device_not_present);
    keychain::Keychain chain{store, hello};
    session::SessionStore session_store{&chain};
    device_state::Store device{[&] { return std::optional<fs::path>(tmp / "device-state.json"); },
                               device_state::ProducerLink{[](std::optional<std::string>) {}, {}}};
    keychain::install_process(&chain);
    session::install_process(&session_store);
    device_state::install_process(&device);
    rdl::PipelineServices pipeline;
    pipeline.state_dir = [tmp] { return std::optional<fs::path>(tmp); };
    rdl::install_services(std::move(pipeline));
    legacy_policy::process().create(false);  // as the sensors' start-up does

    base::FakeClock clock{1735787045000};
    testing_support::GatedSleeper sleeper{&clock};
    services::StandIns si = services::make_stand_ins();
    platform::shell::HeadlessShell shell;
    {
      lib::AppEnv env;
      env.clock = &clock;
      env.sleeper = &sleeper;
      lib::App app(shell, si.services, env);
      Commands cmds(app, default_ports(app, enrollment_sign_in(), enrollment_opener()), app_config::development());
      auto status = [&] { return *base::parse_strict(cmds.dispatch("get_status", base::Json::object())->json); };
      EXPECT_EQ(status()["enrollment"], (base::Json{{"state", "unenrolled"}})) << c.enrolled_mode;
      EXPECT_EQ(status()["consent"], "undecided");
      EXPECT_EQ(status()["coverage"], "inactive");

      const base::Json args{{"controlUrl", plane.base_url()}, {"functionsUrl", plane.base_url()}};
      const auto reply = cmds.dispatch("enroll", args);
      ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
      EXPECT_EQ(status()["enrollment"], c.after_enrollment) << c.enrolled_mode;
      EXPECT_EQ(status()["consent"], "granted") << c.enrolled_mode;
      EXPECT_EQ(status()["coverage"], "active") << c.enrolled_mode;  // the heartbeat is fresh

      // One pass of the token lifecycle: the refresh answer's policy is fanned out.
      {
        std::lock_guard lock(plane.state_mutex());
        plane.state()["policy"]["enforcement_mode"] = c.answered_mode;
      }
      auto lifecycle = token::make_token_service();
      base::StopSignal stop;
      OnePass one(clock, stop);
      lifecycle->run_lifecycle(plane.base_url(), services::ThreadEnv{clock, one, stop});
      ASSERT_EQ(plane.requests_for("/desktop-enrollment").size(), 2u);  // registration and refresh
      EXPECT_EQ(status()["enrollment"], c.after_answer) << c.answered_mode;
      EXPECT_EQ(status()["coverage"], "active") << c.answered_mode;

      // A stale heartbeat leaves the device enrolled but its coverage degraded.
      clock.advance_ms(3 * 3'600'000);
      EXPECT_EQ(status()["health"], "stale");
      EXPECT_EQ(status()["coverage"], "degraded");
      EXPECT_EQ(status()["consent"], "granted");

      // Un-enrolment: the policy state and the session go.
      session::apply_unenrolled_policy_state();
      session::wipe();
      EXPECT_EQ(status()["enrollment"], (base::Json{{"state", "unenrolled"}}));
      EXPECT_EQ(status()["consent"], "undecided");
      EXPECT_EQ(status()["coverage"], "inactive");
    }
    legacy_policy::process().create(false);
    rdl::context_detail::reset_for_tests();
    rdl::install_services(rdl::default_services());
    device_state::install_process(nullptr);
    session::install_process(nullptr);
    keychain::install_process(nullptr);
    fs::remove_all(tmp);
  }
}

}  // namespace
}  // namespace commands
