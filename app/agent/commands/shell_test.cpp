// The commands as the running agent answers them: through the headless shell's invoke,
// with the session store of the credentials module, and with the catalogue's rules for
// the file-information helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/agent/commands/commands.h"
#include "app/agent/commands/file_identity.h"
#include "app/agent/recorders/ports_testing.h"
#include "app/account/session/session.h"
#include "app/agent/startup/harness_test.h"
#include "app/agent/startup/tray_menu.h"
#include "core/secrets/secret_store.h"
#include "platform/presence.h"

namespace commands {
namespace {

using base::Json;

// The agent running on a thread of its own with the commands registered.
class RunningAgent {
 public:
  explicit RunningAgent(app_config::Config config = app_config::development()) {
    runner_ = std::thread([this, config] {
      lib::RunOptions o = h_.options();
      o.make_command_handler = make_command_handler(
          [this](lib::App& app) {
            StandInPorts s = make_stand_in_ports(app);
            knobs_ = s.knobs;
            return s.ports;
          },
          config);
      lib::run(std::move(o));
    });
    h_.shell.wait_until_ready();
  }
  ~RunningAgent() {
    h_.shell.request_exit(0);
    runner_.join();
  }
  base::Result<Json> invoke(std::string_view name, const Json& args = Json::object()) {
    return h_.shell.invoke(name, args);
  }
  // Runs after every task posted so far.
  void drain() {
    std::promise<void> done;
    h_.shell.post([&] { done.set_value(); });
    done.get_future().wait();
  }
  StandInKnobs& knobs() { return *knobs_; }
  startup_test::Harness& harness() { return h_; }

 private:
  startup_test::Harness h_;
  std::shared_ptr<StandInKnobs> knobs_;
  std::thread runner_;
};

std::string error_of(const base::Result<Json>& r) { return r ? std::string("<no error>") : r.error().message; }

TEST(ShellCommands, InvokeAnswersValuesErrorsAndUnknownNames) {
  RunningAgent agent;
  auto caps = agent.invoke("get_platform_capabilities");
  ASSERT_TRUE(caps);
  ASSERT_EQ(caps->size(), 8u);
  int available = 0;
  for (const auto& c : *caps) available += c["status"] == "available";
  EXPECT_EQ(available, 7);
  EXPECT_EQ((*caps)[7], (Json{{"sensor", "device_posture"}, {"status", "degraded"}}));

  EXPECT_EQ(error_of(agent.invoke("log_frontend_error", Json{{"source", "error"}, {"message", "m"}})), "unknown source");
  EXPECT_EQ(error_of(agent.invoke("set_language", Json{{"choice", "EN"}})), "invalid_value");
  EXPECT_EQ(error_of(agent.invoke("open_settings", Json{{"section", "Privacy"}})), "unknown settings section");
  EXPECT_EQ(error_of(agent.invoke("get_statu")), "command get_statu not found");
  EXPECT_EQ(error_of(agent.invoke("get_statuss")), "command get_statuss not found");
  EXPECT_EQ(error_of(agent.invoke("open_external", Json{{"url", "http://example.com"}, {"linkId", "about-support"}})),
            "url not allowed");
  {
    std::lock_guard lock(agent.knobs().mu);
    agent.knobs().guard_error = "this PC is already enrolled";
  }
  EXPECT_EQ(error_of(agent.invoke("enroll", Json{{"controlUrl", "http://127.0.0.1:9"}, {"functionsUrl", "http://127.0.0.1:9"}})),
            R"({"code":"keychain","status":null,"reason":"this PC is already enrolled"})");
  auto notice = agent.invoke("get_notice");
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["version"], "1.0.1");
}

TEST(ShellCommands, StatusRefreshesTheTrayRowAndFeedsDeviceSync) {
  RunningAgent agent;
  const auto status_text = [&] {
    const auto tray = agent.harness().shell.tray("main");
    for (const auto& e : tray->menu)
      if (e.id == "status") return e.text;
    return std::string();
  };
  EXPECT_EQ(status_text(), lib::tray_menu::kNotEnrolled);
  {
    std::lock_guard lock(agent.knobs().mu);
    agent.knobs().policy_word = 0x0100'0000;  // enrolled, warn
  }
  auto status = agent.invoke("get_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["coverage"], "active");
  agent.drain();
  EXPECT_EQ(status_text(), lib::tray_menu::kProtected);
  // The status provider that device sync reads is the same snapshot.
  ASSERT_NE(agent.harness().app, nullptr);
  EXPECT_EQ(agent.harness().app->status_snapshot()["enrollment"], (Json{{"state", "enrolled-synced"}, {"mode", "warn"}}));
}

// The credentials module's session store behind the commands.
struct SessionEnv {
  secrets::MemorySecretStore store;
  hello::FakeHello hello;
  keychain::Keychain chain{store, hello};
  session::SessionStore session{&chain};
  SessionEnv() {
    hello.set_availability(hello::HelloAvailability::device_not_present);
    session::install_process(&session);
  }
  ~SessionEnv() { session::install_process(nullptr); }
};

TEST(ShellCommands, EnrollAndOwnershipWithTheRealSessionStore) {
  startup_test::Harness h;
  h.file_logging = false;
  lib::AppEnv env;
  env.clock = &h.clock;
  env.sleeper = &h.sleeper;
  lib::App app(h.shell, h.si.services, env);
  {
    SessionEnv s;
    StandInPorts ports = make_stand_in_ports(app);
    ports.ports.credentials = session_credentials();
    Commands cmds(app, ports.ports, app_config::development());
    const Json args{{"controlUrl", "http://127.0.0.1:9"}, {"functionsUrl", "http://127.0.0.1:9/fn"}};
    EXPECT_EQ(cmds.dispatch("get_session_read_state", Json::object())->json, "\"not_found\"");
    // Nothing stored: the guard lets the sign-in run (it is not available here).
    EXPECT_EQ(cmds.dispatch("enroll", args)->json, R"({"code":"network","status":null,"reason":null})");

    enrollment::EnrollmentResponse answer;
    answer.device_id = "0a1b2c3d-0000-4000-8000-000000000001";
    answer.refresh_token = "rt";
    answer.access_token = "at";
    ASSERT_TRUE(s.session.store_enrollment(answer, "https://fn", false, "k", false));
    EXPECT_EQ(*cmds.dispatch("enroll", args),
              (Reply{false, R"({"code":"keychain","status":null,"reason":"this PC is already enrolled"})"}));
    EXPECT_EQ(cmds.dispatch("get_device_ownership", Json::object())->json, "\"corporate\"");
    EXPECT_EQ(cmds.dispatch("set_device_ownership", Json{{"personal", true}})->json, "null");
    EXPECT_EQ(cmds.dispatch("get_device_ownership", Json::object())->json, "\"personal\"");
    EXPECT_TRUE(ports.knobs->sync_now.exchange(false));
    EXPECT_EQ(cmds.dispatch("get_advanced", Json::object())->json.substr(0, 52),
              R"({"device_id":"0a1b2c3d-0000-4000-8000-000000000001",)");
  }
  {
    // A store that cannot be read: enrollment is refused with the store's code, and the
    // ownership is not written and no sync is asked for.
    SessionEnv s;
    s.store.fail_always(secrets::FakeOp::get, {-25293, "unreadable"});
    StandInPorts ports = make_stand_in_ports(app);
    ports.ports.credentials = session_credentials();
    Commands cmds(app, ports.ports, app_config::development());
    EXPECT_EQ(cmds.dispatch("get_session_read_state", Json::object())->json, "\"unreadable\"");
    EXPECT_EQ(cmds.dispatch("enroll", Json{{"controlUrl", "http://127.0.0.1:9"}, {"functionsUrl", "http://127.0.0.1:9"}})->json,
              R"x({"code":"keychain","status":null,"reason":"the device session could not be read (OSStatus -25293)"})x");
    EXPECT_EQ(cmds.dispatch("set_device_ownership", Json{{"personal", true}})->json, "null");
    EXPECT_FALSE(ports.knobs->sync_now.load());
    EXPECT_EQ(s.store.puts(), 0);
  }
}

TEST(FileIdentity, TheCatalogueRulesNameThisProcess) {
  namespace fi = platform::windows::file_info;
  fi::FileInfo info(fi::linux_provider(), catalogue_rules());
  const auto me = static_cast<std::uint32_t>(::getpid());
  auto d = info.describe_process(me);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->identity_name, "tarvik_app_commands_tests");  // the file name, lower case
  EXPECT_EQ(d->identity_publisher, std::nullopt);
  EXPECT_EQ(d->product_name, std::nullopt);
  EXPECT_EQ(info.describe_process(std::uint32_t{1} << 31), std::nullopt);
  EXPECT_EQ(catalogue_rules()->publisher_from_subject("CN=\"Anthropic, PBC\", O=Anthropic, C=US"), "Anthropic, PBC");
}

}  // namespace
}  // namespace commands
