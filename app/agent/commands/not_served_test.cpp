#include "app/agent/commands/not_served.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/agent/services/not_served.h"
#include "core/logging/logging.h"

namespace commands {
namespace {

class NotServed : public ::testing::Test {
 protected:
  void SetUp() override { logging::install(log); }
  void TearDown() override { logging::uninstall(); }
  std::size_t lines_naming(std::string_view what) const {
    const std::string text = "not served: " + std::string(what) + " is not served on this platform";
    const auto lines = log->lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }
  std::shared_ptr<logging::CapturingSink> log = std::make_shared<logging::CapturingSink>();
};

// The program's services answer what they cannot do in so many words, and say it once.
TEST_F(NotServed, ServicesAnswerNeutrallyAndLogEachMemberOnce) {
  services::Services s = services::not_served::services();
  const std::string args[] = {"--morvenet-elevated", "apply"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.integration->run_elevated_mode(args), 1);
    EXPECT_FALSE(s.integration->is_host_launch(args));
    EXPECT_FALSE(s.session->is_enrolled());
    EXPECT_EQ(s.session->read_state(), services::SessionReadState::not_found);
    EXPECT_EQ(s.session->access_token(), std::nullopt);
    EXPECT_EQ(s.sensors->policy_levels(), services::not_served::kNotServedPolicyWord);
    EXPECT_TRUE(s.sensors->wait_refresh_idle(5));
    EXPECT_EQ(s.inventory->url_for("https://x.example", "docs"), "");
    auto context = s.context->generated_context();
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().message, "not served on this platform");
  }
  for (std::string_view what : {"hook_exe_trust.run_elevated_mode", "native_messaging.is_host_launch",
                                "session.is_enrolled", "hooks_ffi.policy_levels", "lib.generated_context"})
    EXPECT_EQ(lines_naming(what), 1u) << what;
}

TEST_F(NotServed, PortsRefuseByName) {
  Ports p = not_served::ports();
  auto sign_in = p.credentials->run_sign_in("https://c.example", "https://f.example", false, {});
  ASSERT_FALSE(sign_in);
  EXPECT_EQ(sign_in.error().kind, SignInFailure::Kind::network);
  EXPECT_EQ(sign_in.error().text, "not served on this platform");
  auto set = p.device_sync->set_setting({{"locale", base::Json("de")}}, std::nullopt);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "not served on this platform");
  EXPECT_EQ(p.device_sync->status_view(), R"({"state":"not_synced"})");
  auto install = p.windows->install_update();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().message, "not served on this platform");
  EXPECT_EQ(p.integration->managed_telemetry_apply(), std::nullopt);
  EXPECT_TRUE(p.enforcement->ai_apps_summary().empty());
  EXPECT_FALSE(p.inventory->inventory_reply("/home/u", std::nullopt));
  (void)p.windows->install_update();
  EXPECT_EQ(lines_naming("update.install_update"), 1u);
  EXPECT_EQ(lines_naming("enrollment.run_sign_in"), 1u);
}

}  // namespace
}  // namespace commands
