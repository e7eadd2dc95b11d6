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
#include "core/rdl/path_salt.h"
#include "tools/devplane/devplane.h"

namespace token {
namespace {

constexpr const char* kDevice = "0a1b2c3d-0000-4000-8000-000000000001";
constexpr const char* kOrg = "11111111-2222-4333-8444-555555555555";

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
                                           {"org_id", kOrg}, {"org_name", "Org"}, {"user_role", "admin"}};
    }
    const std::string record = R"({"refresh_token":"rt-0","access_token":"at-0","device_id":")" +
                               std::string(kDevice) + R"(","functions_url":")" + plane.base_url() + R"("})";
    ASSERT_TRUE(hooks_ffi::secret_put_item(session::kSessionItem, record));
    ASSERT_TRUE(hooks_ffi::secret_put_item(session::kDefaultDeviceKeyItem, std::string(64, '7')));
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
  devplane::DevPlane plane{devplane::DevPlane::Options{}};
};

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
