// The fan-out, the un-enrolment and one lifecycle pass against the agent's real modules in
// a temporary state folder (and devplane for the control plane).
#include "app/account/token/wiring/wiring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account/device_state/device_state.h"
#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/queue_files.h"
#include "app/pipeline/rdl/services.h"
#include "app/account/secrets/keychain.h"
#include "app/account/secrets/secrets_testing.h"
#include "app/account/session/session.h"
#include "app/account/token/service.h"
#include "app/account/token/test_fakes.h"
#include "app/pipeline/rdl/emit.h"
#include "app/pipeline/rdl_sender/sender.h"
#include "core/device_key/device_key.h"
#include "core/rdl/envelope.h"
#include "core/rdl/path_salt.h"
#include "tools/devplane/devplane.h"

namespace token {
namespace {

constexpr const char* kDevice = "0a1b2c3d-0000-4000-8000-000000000001";
constexpr const char* kOrg = "11111111-2222-4333-8444-555555555555";
const std::string kKey(64, '7');  // the device key's seed

devplane::DevPlane::Options plane_options(const base::Clock* clock) {
  devplane::DevPlane::Options o;
  o.clock = clock;
  return o;
}

class ProcessWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain::install_process(&env.chain);
    rdl::PipelineServices s;
    const auto folder = env.state;
    s.state_dir = [folder] { return std::optional<std::filesystem::path>(folder); };
    s.device_id = [] { return std::optional<std::string>(kDevice); };
    s.org_id = [] { return device_state::get().org_id; };
    s.secret_store = std::shared_ptr<secrets::SecretStore>(&keychain::process_store(), [](auto*) {});
    s.clock = &clock;
    rdl::install_services(std::move(s));
    session::install_process(&store);
    device_state::install_process(&ds);
    ASSERT_TRUE(plane.start());
    {
      std::lock_guard lock(plane.state_mutex());
      plane.state()["devices"][kDevice] = {{"refresh_token", "rt-0"}, {"access_token", "at-0"}, {"expires_in", 3600},
                                           {"org_id", kOrg}, {"org_name", "Org"}, {"user_role", "admin"},
                                           {"public_key", *device_key::public_key_hex(*crypto_util::hex_decode(kKey))}};
    }
    const std::string record = R"({"refresh_token":"rt-0","access_token":"at-0","device_id":")" +
                               std::string(kDevice) + R"(","functions_url":")" + plane.base_url() + R"("})";
    ASSERT_TRUE(hooks_ffi::secret_put_item(session::kSessionItem, record));
    ASSERT_TRUE(hooks_ffi::secret_put_item(session::kDefaultDeviceKeyItem, kKey));
  }
  void TearDown() override {
    rdl::reset_queue();
    path_salt::clear_org_key();
    rdl::install_services(rdl::default_services());
    device_state::install_process(nullptr);
    session::install_process(nullptr);
    keychain::install_process(nullptr);
  }

  credentials_testing::SecretEnv env;
  credentials_testing::LogCapture log;
  base::FakeClock clock{1'700'000'000'000};
  session::SessionStore store{&env.chain};
  device_state::Store ds{[this] { return std::optional<std::filesystem::path>(env.state / "device-state.json"); },
                         device_state::producer_link()};
  devplane::DevPlane plane{plane_options(&clock)};
};

using testing::DeadlineSleeper;
using testing::TimingOutClient;

TEST_F(ProcessWiring, OneRefreshThenUnenrolment) {
  auto power = std::make_shared<PowerStandIn>();
  auto services = std::make_shared<TokenService>(
      make_process_lifecycle_services(power, make_process_policy_sinks()));
  base::StopSignal stop;
  testing::StoppingSleeper sleeper(clock, stop, 1);
  services->run_lifecycle(plane.base_url(), services::ThreadEnv{clock, sleeper, stop});

  // The rotated pair is in the cache and in the stored record; the policy reached its owners.
  std::string rt;
  {
    std::lock_guard lock(plane.state_mutex());
    rt = plane.state()["devices"][kDevice]["refresh_token"];
  }
  EXPECT_EQ(session::refresh_token(), rt);
  auto [stored, state] = store.read_stored();
  EXPECT_EQ(stored.refresh_token, rt);
  EXPECT_EQ(device_state::get().org_name, "Org");
  EXPECT_EQ(device_state::get().org_id, kOrg);
  EXPECT_EQ(session::user_role(), identity::UserRole::admin);
  EXPECT_TRUE(path_salt::org_key().has_value());
  EXPECT_TRUE(rdl::ingest_enabled());
  EXPECT_TRUE(power->wait_refresh_idle(std::chrono::milliseconds(0)));
  auto reqs = plane.requests_for("/desktop-enrollment");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].json().contains("signature"));  // signed with the stored device key

  // The next thread's refresh is refused: everything local goes.
  plane.push_answer("POST /desktop-enrollment#refresh", devplane::json_answer(401, {{"error", "x"}}));
  stop.reset();
  testing::StoppingSleeper again(clock, stop, 3);
  services->run_lifecycle(plane.base_url(), services::ThreadEnv{clock, again, stop});
  EXPECT_FALSE(session::refresh_token());
  EXPECT_FALSE(hooks_ffi::secret_get_owned(session::kDefaultDeviceKeyItem));
  EXPECT_FALSE(hooks_ffi::secret_get_owned(session::kSessionItem));
  EXPECT_EQ(device_state::get(), device_state::DeviceState{});
  EXPECT_FALSE(std::filesystem::exists(env.state / "device-state.json"));
  EXPECT_FALSE(path_salt::org_key().has_value());
  EXPECT_EQ(session::user_role(), identity::UserRole::unknown);
  EXPECT_TRUE(log.contains("server_error=\"x\""));
}

// A control plane that stalls for three minutes and then processes the refreshes it held,
// rotating the token on the first of them (a table of stall starts, in seconds after the
// refresh a new thread begins with). Every refresh is due (expires_in 180), the agent gives up on a call
// after its 20 s time-out (fake time; 0.25 s of real time each, the only real waiting), and
// the device must end enrolled with every queued event delivered. With a 60 s wait after
// unanswered refreshes, the stall that begins 20 s after the refresh is followed by a
// retry 55 s after the late rotation: 401, un-enrolment and an empty queue.
class StalledControlPlane : public ProcessWiring, public ::testing::WithParamInterface<int> {};

TEST_P(StalledControlPlane, RotatesLateAndTheDeviceStaysEnrolled) {
  {
    std::lock_guard lock(plane.state_mutex());
    plane.state()["devices"][kDevice]["expires_in"] = 180;
    plane.state()["devices"][kDevice]["policy"] = {{"account_detail", "all_classes"}};  // the events pass the gate
  }
  auto power = std::make_shared<PowerStandIn>();
  auto token_services = make_process_lifecycle_services(power, make_process_policy_sinks());
  TimingOutClient network(http::default_client(), clock, 250);
  auto make_client = [&network](long secs) -> base::Result<CallClient> { return CallClient{&network, secs * 1000}; };
  TokenService service(token_services, make_client);
  base::StopSignal stop;

  // One refresh brings the policy; then events are queued.
  {
    testing::StoppingSleeper once(clock, stop, 1);
    service.run_lifecycle(plane.base_url(), services::ThreadEnv{clock, once, stop});
  }
  ASSERT_TRUE(rdl::ingest_enabled());
  std::set<std::string> queued;
  for (int i = 0; i < 1'500; ++i) {
    rdl::RdlEvent e =
        rdl::envelope::new_event("ai.tool_call.completed", "otel.claude_code", rdl::Surface::cli, clock.now_ms());
    const rdl::EmitOutcome o = rdl::emit(std::move(e));
    ASSERT_EQ(o.kind, rdl::EmitOutcome::Kind::queued) << static_cast<int>(o.reason);
    queued.insert(o.event_id);
  }

  // The thread starts over with a refresh; the stall begins GetParam() s later and lasts
  // 180 s; the run ends 150 s after the stall.
  const std::int64_t start = clock.now_ms();
  const std::int64_t stall = start + GetParam() * 1000;
  plane.hold("POST /desktop-enrollment#refresh", stall, stall + 180'000);
  stop.reset();
  testing::DeadlineSleeper through(clock, stop, stall + 330'000);
  service.run_lifecycle(plane.base_url(), services::ThreadEnv{clock, through, stop});

  EXPECT_FALSE(log.contains("token: un-enrolling"));
  EXPECT_TRUE(log.contains("token: refresh failed ("));  // the stall did happen
  std::string current;
  {
    std::lock_guard lock(plane.state_mutex());
    current = plane.state()["devices"][kDevice]["refresh_token"];
  }
  EXPECT_EQ(session::refresh_token(), current);
  EXPECT_EQ(store.read_stored().first.refresh_token, current);

  // The sender delivers the whole queue with the session's access token.
  gateway::GatewayEndpoint events;
  events.direct_url = plane.base_url() + "/ingest-events";
  rdl::SenderEnv env;
  env.clock = &clock;
  env.access_token = [] { return session::access_token(); };
  env.policy_levels = [] { return rdl::PolicyLevels{0, 0, 0, 0, 4}; };
  rdl::EventSender sender(events, env);
  std::set<std::string> delivered;
  for (int pass = 0; pass < 5 && delivered.size() < queued.size(); ++pass) {
    clock.advance_ms(rdl::kSendPeriodMs);
    sender.run_pass();
    delivered.clear();
    for (const auto& r : plane.requests_for("/ingest-events")) {
      const base::Json batch = r.json();
      for (const auto& e : batch["events"]) {
        const std::string id = e.value("event_id", std::string());
        if (queued.contains(id)) delivered.insert(id);
      }
    }
  }
  EXPECT_EQ(delivered, queued);
}

INSTANTIATE_TEST_SUITE_P(StallStarts, StalledControlPlane, ::testing::Values(0, 20, 45));

TEST(PowerStandIn, FlagAndPhase) {
  PowerStandIn p;
  EXPECT_EQ(p.current_phase(), 0);
  p.set_phase(3);
  EXPECT_EQ(p.current_phase(), 3);
  p.mark_refresh_in_flight();
  EXPECT_FALSE(p.wait_refresh_idle(std::chrono::milliseconds(1)));
  std::thread t([&] { p.refresh_finished(); });
  EXPECT_TRUE(p.wait_refresh_idle(std::chrono::seconds(10)));
  t.join();
}

}  // namespace
}  // namespace token
