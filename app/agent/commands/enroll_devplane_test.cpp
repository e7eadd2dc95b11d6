// The enroll command with the enrollment module's sign-in against the stand-in control
// plane, in the development configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/agent/commands/commands.h"
#include "app/agent/commands/enrollment_link.h"
#include "app/account/device_state/device_state.h"
#include "app/account/session/session.h"
#include "app/agent/stand_in/stand_in.h"
#include "app/agent/testing/gated_sleeper.h"
#include "core/secrets/secret_store.h"
#include "platform/presence.h"
#include "tools/devplane/devplane.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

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
    EXPECT_EQ(again->json, R"({"code":"keychain","status":null,"reason":"this Mac is already enrolled"})");
    EXPECT_EQ(cmds.dispatch("get_advanced", base::Json::object())->json.find(*session::device_id()), 14u);
  }
  device_state::install_process(nullptr);
  session::install_process(nullptr);
  keychain::install_process(nullptr);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace commands
