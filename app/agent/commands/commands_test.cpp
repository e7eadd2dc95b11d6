#include "app/agent/commands/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <set>

#include "app/agent/commands/detail.h"
#include "app/agent/recorders/ports_testing.h"
#include "app/agent/recorders/services_testing.h"
#include "app/agent/testing/gated_sleeper.h"
#include "base/utf8.h"
#include "core/logging/logging.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

// 2025-01-02T03:04:05Z
constexpr std::int64_t kNowMs = 1735787045000;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tarvik-commands-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Tasks the test runs when it wants.
class ManualRuntime final : public Runtime {
 public:
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void run_all() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
  std::deque<std::function<void()>> tasks;
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { build(app_config::development()); }
  void TearDown() override {
    cmds_.reset();
    app_.reset();
    logging::set_max_level(logging::Level::Info);
    logging::uninstall();
  }

  void build(app_config::Config config, bool with_state_dir = true) {
    cmds_.reset();
    app_.reset();
    lib::AppEnv env;
    env.clock = &clock_;
    env.sleeper = &sleeper_;
    if (with_state_dir) env.state_dir = dir_.path() / "state";
    env.panic = [](std::string_view text) { ADD_FAILURE() << "panic: " << text; };
    app_ = std::make_unique<lib::App>(shell_, si_.services, env);
    sp_ = make_stand_in_ports(*app_);
    cmds_ = std::make_unique<Commands>(*app_, sp_.ports, std::move(config), &runtime_);
    logging::install(sink_, logging::agent_config(), &clock_);
  }

  Reply call(std::string_view name, const Json& args = Json::object()) {
    auto r = cmds_->dispatch(name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(Reply{false, "\"not handled\""});
  }
  static Reply err(std::string_view text) { return Reply{false, json_text(text)}; }
  static Reply ok(std::string json) { return Reply{true, std::move(json)}; }

  StandInKnobs& knobs() { return *sp_.knobs; }
  void set_word(std::uint32_t word) {
    std::lock_guard lock(knobs().mu);
    knobs().policy_word = word;
  }
  std::size_t journal(std::string_view entry) const { return sp_.journal->count(entry); }

  base::FakeClock clock_{kNowMs};
  testing_support::GatedSleeper sleeper_{&clock_};
  services::StandIns si_ = services::make_stand_ins();
  platform::shell::HeadlessShell shell_;
  TempDir dir_;
  std::unique_ptr<lib::App> app_;
  StandInPorts sp_;
  ManualRuntime runtime_;
  std::unique_ptr<Commands> cmds_;
  std::shared_ptr<logging::CapturingSink> sink_ = std::make_shared<logging::CapturingSink>();
};

// --- the table ---

TEST_F(CommandsTest, TheTableHolds38NamesMatchedExactly) {
  const auto names = Commands::names();
  ASSERT_EQ(names.size(), 38u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 38u);
  for (std::string_view name : names) {
    EXPECT_TRUE(Commands::handles(name)) << name;
    const std::string longer = std::string(name) + "s";
    const std::string shorter(name.substr(0, name.size() - 1));
    EXPECT_FALSE(cmds_->dispatch(longer, Json::object()).has_value()) << longer;
    EXPECT_FALSE(cmds_->dispatch(shorter, Json::object()).has_value()) << shorter;
  }
  EXPECT_FALSE(Commands::handles("GET_STATUS"));
  EXPECT_FALSE(Commands::handles(""));
}

TEST_F(CommandsTest, MissingOrMistypedArgumentsStopTheCallBeforeTheBody) {
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"open_external", Json::object(), "invalid args `url` for command `open_external`: command open_external missing "
                                        "required key url"},
      {"open_external", Json{{"url", 5}, {"linkId", "x"}},
       "invalid args `url` for command `open_external`: invalid type: integer, expected a string"},
      {"record_notice", Json{{"objection", "yes"}},
       "invalid args `objection` for command `record_notice`: invalid type: string, expected a boolean"},
      {"set_device_ownership", Json(nullptr),
       "invalid args `personal` for command `set_device_ownership`: command set_device_ownership missing required key "
       "personal"},
      {"get_settings", Json{{"macosLanguage", 1}},
       "invalid args `macosLanguage` for command `get_settings`: invalid type: integer, expected a string"},
      {"set_setting", Json{{"key", "locale"}},
       "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
      {"enroll", Json{{"controlUrl", "http://127.0.0.1:1"}},
       "invalid args `functionsUrl` for command `enroll`: command enroll missing required key functionsUrl"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), err(c.error)) << c.name;
  // The enroll guard was never consulted and nothing was stored.
  EXPECT_EQ(journal("session::ensure_not_enrolled"), 0u);
  EXPECT_EQ(sp_.journal->count_prefix("session::set_ownership"), 0u);
  // Optional texts may be absent or null; a value may be null.
  EXPECT_TRUE(call("get_settings", Json{{"macosLanguage", nullptr}}).ok);
  EXPECT_TRUE(call("set_setting", Json{{"key", "notifications"}, {"value", nullptr}}).ok);
}

// --- open_external, open_console ---

TEST_F(CommandsTest, OpenExternalAllowsOnlyTheWebsiteAndTheConsole) {
  const std::string site = cmds_->config().website_base;        // "https://<site>/"
  const std::string console = cmds_->config().console_base;
  const std::string bare = site.substr(0, site.size() - 1);
  const std::string host = bare.substr(8);
  struct Case {
    std::string url;
    std::string link;
    std::optional<std::string> error;
    std::string opened = {};  // the page opened: the product's own links carry campaign tags
  };
  const std::string tags = "utm_source=morvenet-desktop&utm_medium=app&utm_campaign=desktop-app&utm_content=";
  const Case cases[] = {
      {bare, "about-support", std::nullopt, site + "?" + tags + "about-support"},
      {site, "about-support", std::nullopt, site + "?" + tags + "about-support"},
      {site + "docs/privacy?x=1", "notice-privacy-policy", std::nullopt,
       site + "docs/privacy?x=1&" + tags + "notice-privacy-policy"},
      {console + "org/settings", "header-open-console", std::nullopt, console + "org/settings?" + tags + "header-open-console"},
      {"http://" + host, "about-support", "url not allowed"},
      {"https://other.example/", "about-support", "url not allowed"},
      {"https://" + host + ".evil.example", "about-support", "url not allowed"},
      {"https://" + host + "evil.example/", "about-support", "url not allowed"},
      {"HTTPS://" + host + "/", "about-support", "url not allowed"},
      {site, "HEADER-OPEN-CONSOLE", "unknown link id"},
      {"https://other.example/", "HEADER-OPEN-CONSOLE", "url not allowed"},
  };
  for (const Case& c : cases) {
    sp_.journal->clear();
    const Reply r = call("open_external", Json{{"url", c.url}, {"linkId", c.link}});
    if (c.error) {
      EXPECT_EQ(r, err(*c.error)) << c.url;
      EXPECT_EQ(sp_.journal->count_prefix("enrollment::open_in_browser"), 0u) << c.url;
    } else {
      EXPECT_EQ(r, ok("null")) << c.url;
      EXPECT_EQ(journal("enrollment::open_in_browser " + c.opened), 1u) << c.url;
    }
  }
  // A page that cannot be opened is logged and still answered with null.
  {
    std::lock_guard lock(knobs().mu);
    knobs().open_error = "no program is registered for web links";
  }
  EXPECT_EQ(call("open_external", Json{{"url", site}, {"linkId", "about-support"}}), ok("null"));
  EXPECT_TRUE(sink_->contains("could not open a page in the browser: no program is registered for web links"));
  // The console link opens the console address with its campaign tags.
  sp_.journal->clear();
  si_.journal->clear();
  EXPECT_EQ(call("open_console"), ok("null"));
  EXPECT_EQ(journal("enrollment::open_in_browser " + cmds_->config().console_address() + "/?" + tags +
                    "header-open-console"),
            1u);
  EXPECT_EQ(si_.journal->count("links::url_for header-open-console"), 1u);
}

// --- log_frontend_error, set_log_level ---

TEST_F(CommandsTest, FrontendErrorsAreCheckedPreparedAndLogged) {
  EXPECT_EQ(call("log_frontend_error", Json{{"source", "error"}, {"message", "boom"}}), err("unknown source"));
  EXPECT_TRUE(sink_->entries().empty());
  for (const char* source : {"onerror", "unhandledrejection", "boundary"}) {
    EXPECT_EQ(call("log_frontend_error", Json{{"source", source}, {"message", "a\r\nb\tc mail me@example.com"}}),
              ok("null"));
  }
  const auto entries = sink_->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].level, logging::Level::Error);
  EXPECT_EQ(entries[0].target, kWebviewDiagTarget);
  EXPECT_TRUE(entries[0].line.ends_with("frontend error [onerror]: a |  | b c mail [EMAIL]")) << entries[0].line;
  EXPECT_TRUE(entries[2].line.ends_with("frontend error [boundary]: a |  | b c mail [EMAIL]"));

  // Cut to 16,000 characters before redaction, to 4,000 after joining; characters are
  // scalar values.
  const std::string twenty_k = std::string(20'000, 'x');
  EXPECT_EQ(prepare_frontend_message(twenty_k), std::string(4'000, 'x'));
  std::string wide;
  for (int i = 0; i < 5'000; ++i) wide += "\xC3\xA9";  // é
  EXPECT_EQ(base::utf8::count_scalars(prepare_frontend_message(wide)), 4'000u);
  // A secret placed after the first 16,000 characters is cut away before redaction.
  EXPECT_EQ(prepare_frontend_message(std::string(16'000, 'y') + " password=hunter2"), std::string(4'000, 'y'));
  EXPECT_EQ(prepare_frontend_message("\x01\x1f\x7f\xc2\x80\xc2\x9f!"), "     !");
  EXPECT_EQ(prepare_frontend_message("a\n\nb\rc"), "a |  | b | c");
}

TEST_F(CommandsTest, SetLogLevelChecksTheWordAndSetsTheRunningLevel) {
  for (const char* bad : {"DEBUG", "trace", "", "Info"}) EXPECT_EQ(call("set_log_level", Json{{"level", bad}}), err("invalid_value"));
  EXPECT_EQ(logging::max_level(), logging::Level::Info);
  EXPECT_EQ(call("set_log_level", Json{{"level", "debug"}}), ok("\"debug\""));
  EXPECT_EQ(logging::max_level(), logging::Level::Debug);
  EXPECT_NE(call("get_advanced").json.find("\"log_level\":\"debug\""), std::string::npos);
  EXPECT_EQ(call("set_log_level", Json{{"level", "warn"}}), ok("\"warn\""));
  EXPECT_EQ(logging::max_level(), logging::Level::Warn);
}

// --- small commands ---

TEST_F(CommandsTest, DockOwnershipSyncAndUpdateFlags) {
  EXPECT_EQ(call("get_show_in_dock"), ok(R"({"stored":true})"));
  EXPECT_EQ(call("set_show_in_dock", Json{{"value", false}}), ok(R"({"stored":true})"));

  // The stored session cannot be read: nothing is written and no sync is asked for.
  {
    std::lock_guard lock(knobs().mu);
    knobs().ownership_written = false;
  }
  EXPECT_EQ(call("set_device_ownership", Json{{"personal", true}}), ok("null"));
  EXPECT_FALSE(knobs().sync_now.load());
  EXPECT_EQ(call("get_device_ownership"), ok("\"corporate\""));
  {
    std::lock_guard lock(knobs().mu);
    knobs().ownership_written = true;
  }
  EXPECT_EQ(call("set_device_ownership", Json{{"personal", true}}), ok("null"));
  EXPECT_TRUE(knobs().sync_now.load());
  EXPECT_EQ(call("get_device_ownership"), ok("\"personal\""));

  sp_.journal->clear();
  EXPECT_EQ(call("reset_sync_state"), ok("null"));
  EXPECT_EQ(sp_.journal->entries(), (std::vector<std::string>{"device_sync::reset", "device_sync::sync_now"}));

  EXPECT_FALSE(app_->update_state().relaunch_later.load());
  EXPECT_EQ(call("relaunch_update_later"), ok("null"));
  EXPECT_TRUE(app_->update_state().relaunch_later.load());
  EXPECT_EQ(call("get_update_info"), ok(R"({"available":false,"version":null,"installed":false,"notifyOnly":false})"));
  EXPECT_EQ(call("check_updates_now"), ok("null"));
  EXPECT_EQ(journal("update::check_updates_now"), 1u);
  EXPECT_EQ(call("get_session_read_state"), ok("\"not_found\""));
  EXPECT_EQ(call("get_profile"), ok(R"({"org_name":null,"user_email":null,"user_locale":null})"));
}

TEST_F(CommandsTest, WindowCommandsPassTheirErrorsOn) {
  EXPECT_EQ(call("close_settings"), ok("null"));
  EXPECT_EQ(call("set_app_menu_language", Json{{"lang", "de"}}), ok("null"));
  EXPECT_EQ(journal("app_menu::set_language de"), 1u);
  EXPECT_EQ(call("set_window_theme", Json{{"pref", "dark"}}), ok("null"));
  EXPECT_EQ(journal("window_chrome::parse_theme_pref main dark"), 1u);
  // The window the shell names as the caller.
  EXPECT_EQ(call("set_window_theme", Json{{"pref", "light"}, {"window", "settings"}}), ok("null"));
  EXPECT_EQ(journal("window_chrome::parse_theme_pref settings light"), 1u);
  {
    std::lock_guard lock(knobs().mu);
    knobs().window_error = "the settings window is not open";
  }
  EXPECT_EQ(call("set_settings_title", Json{{"title", "Einstellungen"}}), err("the settings window is not open"));
  EXPECT_EQ(call("set_window_theme", Json{{"pref", "dark"}}), err("the settings window is not open"));
}

// --- status, notice, views ---

TEST_F(CommandsTest, StatusFollowsThePolicyWordAndTheHeartbeat) {
  const std::int64_t now_hour = lib::current_hour_index(clock_);
  struct Case {
    std::uint32_t word;
    std::int64_t hours_ago;
    const char* enrollment;
    const char* consent;
    const char* health;
    const char* coverage;
  };
  const Case cases[] = {
      {0x0300'0001, 0, R"({"state":"unenrolled"})", "undecided", "healthy", "inactive"},
      {0x0300'0001, 5, R"({"state":"unenrolled"})", "undecided", "stale", "inactive"},
      {0x0400'0001, 0, R"({"state":"enrolled-no-policy-yet"})", "granted", "healthy", "degraded"},
      {0x0100'0000, 2, R"({"state":"enrolled-synced","mode":"warn"})", "granted", "healthy", "active"},
      {0x0100'0000, 3, R"({"state":"enrolled-synced","mode":"warn"})", "granted", "stale", "degraded"},
      {0x0000'0000, 0, R"({"state":"enrolled-synced","mode":"monitor"})", "granted", "healthy", "active"},
      {0x0200'0000, 0, R"({"state":"enrolled-synced","mode":"strict"})", "granted", "healthy", "active"},
      {0x0900'0000, 0, R"({"state":"enrolled-synced","mode":"strict"})", "granted", "healthy", "active"},
  };
  for (const Case& c : cases) {
    set_word(c.word);
    app_->tarvik_state().set_heartbeat_hour(now_hour - c.hours_ago);
    const std::string want = std::string(R"({"enrollment":)") + c.enrollment + R"(,"consent":")" + c.consent +
                             R"(","health":")" + c.health + R"(","coverage":")" + c.coverage + R"(","apps":[]})";
    EXPECT_EQ(call("get_status"), ok(want)) << c.word << " " << c.hours_ago;
  }
  // No heartbeat at all is stale.
  EXPECT_FALSE(lib::heartbeat_fresh(std::nullopt, now_hour));
}

TEST_F(CommandsTest, StatusAppRowsAndOneTrayRefreshAtATime) {
  {
    std::lock_guard lock(knobs().mu);
    knobs().apps = {AiAppSummary{"Claude", "claude", "Anthropic", true, 0, 0, "claude", std::nullopt},
                    AiAppSummary{"Odd", "odd.exe", "Unknown", false, 1, 1, std::nullopt, "odd"}};
  }
  set_word(0x0100'0000);
  const Reply r = call("get_status");
  EXPECT_EQ(r.json,
            R"({"enrollment":{"state":"enrolled-synced","mode":"warn"},"consent":"granted","health":"healthy",)"
            R"("coverage":"active","apps":[{"display_name":"Claude","bundle_id":"claude","vendor":"Anthropic",)"
            R"("running":true,"classification":"catalogued","ai_capability":"active","logo_slug":"claude"},)"
            R"({"display_name":"Odd","bundle_id":"odd.exe","vendor":"Unknown","running":false,)"
            R"("classification":"suspected","ai_capability":"capable","cli_binary":"odd"}]})");
  call("get_status");
  EXPECT_EQ(runtime_.tasks.size(), 1u);  // the second call started no second refresh
  runtime_.run_all();
  EXPECT_EQ(journal("app_menu::refresh_status_row active"), 1u);
  call("get_status");
  EXPECT_EQ(runtime_.tasks.size(), 1u);  // the flag was cleared by the finished task
  runtime_.run_all();
  // The status provider of device sync gives the same record.
  EXPECT_EQ(base::dump_compact(cmds_->status_json()["coverage"]), "\"active\"");
}

TEST_F(CommandsTest, NoticeUserViewAdvancedAndCapabilities) {
  const std::string not_needed =
      R"({"needed":false,"decision":null,"uploaded":false,"dropped":false,"version":"1.0.1","answered_version":null,"at":null})";
  EXPECT_EQ(call("get_notice"), ok(not_needed));
  set_word(0x0400'0001);
  EXPECT_EQ(call("get_notice"), ok(not_needed));  // enrolled, but no device id yet
  {
    std::lock_guard lock(knobs().mu);
    knobs().device_id = "5f0c7d2e-8a71-4a44-9a0e-1f3b2c4d5e6f";
  }
  Reply needed = call("get_notice");
  EXPECT_EQ(needed.json.substr(0, 15), R"({"needed":true,)");
  EXPECT_EQ(call("record_notice", Json{{"objection", true}}), needed);
  EXPECT_EQ(call("record_notice", Json{{"objection", false}}), needed);

  EXPECT_EQ(call("get_user_view"), ok("\"member\""));
  {
    std::lock_guard lock(knobs().mu);
    knobs().admin = true;
  }
  EXPECT_EQ(call("get_user_view"), ok("\"admin\""));

  EXPECT_EQ(call("get_advanced"),
            ok(R"({"device_id":"5f0c7d2e-8a71-4a44-9a0e-1f3b2c4d5e6f","version":"0.1.129","namespace":null,)"
               R"("log_level":"info","log_levels":["error","warn","info","debug"]})"));

  EXPECT_EQ(call("get_platform_capabilities"),
            ok(R"([{"sensor":"app_detection","status":"available"},{"sensor":"installed_apps","status":"available"},)"
               R"({"sensor":"force_terminate","status":"available"},{"sensor":"clipboard","status":"available"},)"
               R"({"sensor":"secret_store","status":"available"},{"sensor":"login_item","status":"available"},)"
               R"({"sensor":"hooks_abi","status":"available"},{"sensor":"device_posture","status":"degraded"}])"));
  EXPECT_EQ(platform_capabilities().size(), 8u);
}

// --- enroll ---

PolicyView granted() {
  return PolicyView{"5f0c7d2e-8a71-4a44-9a0e-1f3b2c4d5e6f", "warn", "usage", "usage", true, std::nullopt};
}

TEST_F(CommandsTest, EnrollRefusedByTheGuard) {
  struct Case {
    std::string guard;
    std::string want;
  };
  const Case cases[] = {
      {"this PC is already enrolled", R"({"code":"keychain","status":null,"reason":"this PC is already enrolled"})"},
      {"the device session could not be read (OSStatus -25293)",
       R"x({"code":"keychain","status":null,"reason":"the device session could not be read (OSStatus -25293)"})x"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(knobs().mu);
      knobs().guard_error = c.guard;
    }
    sink_->clear();
    sp_.journal->clear();
    EXPECT_EQ(call("enroll", Json{{"controlUrl", "http://127.0.0.1:4000"}, {"functionsUrl", "http://127.0.0.1:4000/fn"}}),
              (Reply{false, c.want}));
    const auto entries = sink_->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, logging::Level::Warn);
    EXPECT_TRUE(entries[0].line.ends_with("enrollment refused: " + c.guard));
    EXPECT_EQ(sp_.journal->count_prefix("enrollment::run_sign_in"), 0u);
  }
}

TEST_F(CommandsTest, EnrollGoesToTheDevelopmentControlPlaneInPlaceOfTheFrontEndsAddresses) {
  app_config::Config config = app_config::development();
  config.dev_enroll_url = "http://127.0.0.1:4100";
  build(config);
  call("enroll", Json{{"controlUrl", "https://console.welvi.ai"},
                      {"functionsUrl", "https://tarvikprod.functions.welvi.cloud/functions/v1"}});
  EXPECT_EQ(journal("enrollment::run_sign_in http://127.0.0.1:4100 http://127.0.0.1:4100 corporate"), 1u);
}

TEST_F(CommandsTest, EnrollOwnershipAndSignInFailures) {
  const Json base_args = Json{{"controlUrl", "http://127.0.0.1:4000"}, {"functionsUrl", "http://localhost:4000/fn"}};
  struct Owner {
    Json ownership;
    const char* word;
  };
  const Owner owners[] = {{"personal", "personal"}, {"Personal", "corporate"}, {"corporate", "corporate"},
                          {nullptr, "corporate"}};
  for (const Owner& o : owners) {
    Json args = base_args;
    if (!o.ownership.is_null()) args["ownership"] = o.ownership;
    sp_.journal->clear();
    call("enroll", args);
    EXPECT_EQ(journal(std::string("enrollment::run_sign_in http://127.0.0.1:4000 http://localhost:4000/fn ") + o.word), 1u)
        << base::dump_compact(o.ownership);
  }
  using Kind = SignInFailure::Kind;
  struct Failure {
    SignInFailure failure;
    const char* want;
  };
  const Failure failures[] = {
      {{Kind::rejected, "device limit reached", 403}, R"({"code":"rejected","status":403,"reason":"device limit reached"})"},
      {{Kind::timeout, "", 0}, R"({"code":"timeout","status":null,"reason":null})"},
      {{Kind::bind, "address in use", 0}, R"({"code":"bind","status":null,"reason":null})"},
      {{Kind::browser, "no opener", 0}, R"({"code":"browser","status":null,"reason":null})"},
      {{Kind::callback, "bad state", 0}, R"({"code":"callback","status":null,"reason":null})"},
      {{Kind::network, "refused", 0}, R"({"code":"network","status":null,"reason":null})"},
      {{Kind::keychain, "could not store the session in the Keychain", 0},
       R"({"code":"keychain","status":null,"reason":"could not store the session in the Keychain"})"},
  };
  for (const Failure& f : failures) {
    {
      std::lock_guard lock(knobs().mu);
      knobs().sign_in = std::unexpected(f.failure);
    }
    EXPECT_EQ(call("enroll", base_args), (Reply{false, f.want}));
  }
  // A sign-in task that fails answers "internal" with the failure's text.
  {
    std::lock_guard lock(knobs().mu);
    knobs().panic.insert("enrollment::run_sign_in");
  }
  EXPECT_EQ(call("enroll", base_args),
            (Reply{false, R"({"code":"internal","status":null,"reason":"the blocking task failed: enrollment::run_sign_in panicked"})"}));
  EXPECT_FALSE(app_->device_sync_started().load());
}

TEST_F(CommandsTest, EnrollSuccessAppliesThePolicyAndStartsTheWorkers) {
  {
    std::lock_guard lock(knobs().mu);
    knobs().sign_in = granted();
    knobs().link_to_report = "http://127.0.0.1:4000/auth?x=1";
  }
  const Reply r = call("enroll", Json{{"controlUrl", "http://127.0.0.1:4000"},
                                      {"functionsUrl", "http://127.0.0.1:4000/functions/v1"},
                                      {"ownership", "personal"}});
  EXPECT_EQ(r, ok(R"({"device_id":"5f0c7d2e-8a71-4a44-9a0e-1f3b2c4d5e6f","enforcement_mode":"warn",)"
                  R"("collection_level":"usage","effective_level":"usage","collection_enforced":true,)"
                  R"("private_use_allowed":null})"));
  EXPECT_EQ(journal("session::apply_enrollment_policy_state warn"), 1u);
  EXPECT_EQ(journal("settings_native::register_login_item after enrollment"), 1u);
  EXPECT_TRUE(app_->device_sync_started().load());
  const auto emitted = shell_.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "tarvik://enroll-link");
  EXPECT_EQ(emitted[0].second, Json("http://127.0.0.1:4000/auth?x=1"));
  // The status now shows the granted mode.
  EXPECT_EQ(call("get_status").json.substr(0, 56), R"({"enrollment":{"state":"enrolled-synced","mode":"warn"},)");
}

TEST_F(CommandsTest, EnrollTakesOnlyTheConfiguredControlPlane) {
  build(app_config::release());
  const auto& cfg = cmds_->config();
  const std::string control = "https://" + cfg.control_hosts[0];
  const std::string functions = "https://" + cfg.functions_hosts[0] + "/functions/v1";
  struct Case {
    std::string control;
    std::string functions;
    const char* key;
  };
  const Case refused[] = {
      {"http://127.0.0.1:4000", functions, "controlUrl"},  // loopback: development only
      {control, "http://localhost:4000/fn", "functionsUrl"},
      {"https://evil.example", functions, "controlUrl"},
      {control, "https://" + cfg.functions_hosts[0] + ".evil.example", "functionsUrl"},
      {"http://" + cfg.control_hosts[0], functions, "controlUrl"},
      {control, "https://attacker@" + cfg.functions_hosts[0], "functionsUrl"},
      {"https://" + cfg.functions_hosts[0], functions, "controlUrl"},  // a functions host is no control host
  };
  {
    std::lock_guard lock(knobs().mu);
    knobs().sign_in = granted();
  }
  for (const Case& c : refused) {
    sp_.journal->clear();
    const Reply r = call("enroll", Json{{"controlUrl", c.control}, {"functionsUrl", c.functions}});
    EXPECT_EQ(r, (Reply{false, std::string(R"({"code":"url_not_allowed","status":null,"reason":")") + c.key +
                                   R"( is not an address of this build's control plane"})"}))
        << c.control << " " << c.functions;
    EXPECT_TRUE(sp_.journal->entries().empty()) << c.control;  // neither the guard nor the sign-in ran
  }
  EXPECT_TRUE(call("enroll", Json{{"controlUrl", control}, {"functionsUrl", functions}}).ok);
}

// --- local integration ---

TEST_F(CommandsTest, IntegrationCommandsAndTheirFallbacks) {
  EXPECT_EQ(call("get_terminal_agents"), ok(R"({"state":"unavailable","agents":[],"system_path_agents":[]})"));
  EXPECT_EQ(call("get_managed_telemetry"), ok("[]"));
  EXPECT_EQ(call("apply_managed_telemetry"), ok("null"));  // the service could not run
  EXPECT_EQ(call("get_native_messaging_status"), ok("[]"));
  {
    std::lock_guard lock(knobs().mu);
    knobs().shims = TerminalAgents{0, {"claude", "codex"}, {"gemini"}};
    knobs().managed = {ManagedTelemetryStatus{"claude_code", "/etc/claude-code/managed-settings.json",
                                              ManagedState::needs_admin, std::nullopt},
                       ManagedTelemetryStatus{"codex", "/home/u/.codex/config.toml", ManagedState::conflict, "edited"}};
    knobs().apply = ManagedTelemetryApplyResult{2, false, {knobs().managed[0]}};
    knobs().native_messaging = {NativeMessagingRow{"Chrome", NativeMessagingState::registered},
                                NativeMessagingRow{"Firefox", NativeMessagingState::not_connected}};
  }
  EXPECT_EQ(call("get_terminal_agents"), ok(R"({"state":"installed","agents":["claude","codex"],"system_path_agents":["gemini"]})"));
  EXPECT_EQ(call("get_managed_telemetry"),
            ok(R"([{"runtime":"claude_code","path":"/etc/claude-code/managed-settings.json","state":"needs_admin","detail":null},)"
               R"({"runtime":"codex","path":"/home/u/.codex/config.toml","state":"conflict","detail":"edited"}])"));
  EXPECT_EQ(call("apply_managed_telemetry"),
            ok(R"({"changed":2,"cancelled":false,"statuses":[{"runtime":"claude_code","path":)"
               R"("/etc/claude-code/managed-settings.json","state":"needs_admin","detail":null}]})"));
  EXPECT_EQ(call("get_native_messaging_status"),
            ok(R"([{"browser":"Chrome","state":"registered"},{"browser":"Firefox","state":"not_connected"}])"));
  {
    std::lock_guard lock(knobs().mu);
    knobs().shims.state = 7;
  }
  EXPECT_EQ(call("get_terminal_agents").json.substr(0, 22), R"({"state":"unavailable")");
  // Services that fail answer the fallbacks, not errors.
  {
    std::lock_guard lock(knobs().mu);
    knobs().panic = {"shims::status", "managed_telemetry::status", "managed_telemetry::apply",
                     "native_messaging::registration_status"};
  }
  EXPECT_EQ(call("get_terminal_agents"), ok(R"({"state":"unavailable","agents":[],"system_path_agents":[]})"));
  EXPECT_EQ(call("get_managed_telemetry"), ok("[]"));
  EXPECT_EQ(call("apply_managed_telemetry"), ok("null"));
  EXPECT_EQ(call("get_native_messaging_status"), ok("[]"));
}

// --- settings and the settings window ---

TEST_F(CommandsTest, SetLanguageSetSettingAndOpenSettings) {
  for (const char* bad : {"EN", "", "fr", "System"}) {
    EXPECT_EQ(call("set_language", Json{{"choice", bad}}), err("invalid_value")) << bad;
  }
  EXPECT_EQ(sp_.journal->count_prefix("settings::set_setting"), 0u);
  EXPECT_EQ(call("set_language", Json{{"choice", "system"}, {"macosLanguage", "de-DE"}}), ok(R"({"locale":"system"})"));
  EXPECT_EQ(journal("settings::set_setting locale de-DE"), 1u);

  EXPECT_EQ(call("set_setting", Json{{"key", "nope"}, {"value", 1}}), err("unknown_key"));
  EXPECT_EQ(call("get_settings"), ok(R"({"locale":"system"})"));  // nothing stored
  EXPECT_EQ(call("set_setting", Json{{"key", "notifications"}, {"value", false}}),
            ok(R"({"locale":"system","notifications":false})"));
  {
    std::lock_guard lock(knobs().mu);
    knobs().locked_settings = {"launch_at_login", "telemetry"};
    knobs().read_only_settings = {"log_level"};
  }
  EXPECT_EQ(call("set_setting", Json{{"key", "launch_at_login"}, {"value", true}}), err("locked_by_org"));
  EXPECT_EQ(sp_.journal->count_prefix("settings_window::set_native_setting"), 0u);  // the login item untouched
  EXPECT_EQ(sp_.journal->count_prefix("settings::set_setting launch_at_login"), 0u);
  EXPECT_EQ(call("set_setting", Json{{"key", "telemetry"}, {"value", true}}), err("locked_by_org"));
  EXPECT_EQ(call("set_setting", Json{{"key", "log_level"}, {"value", "debug"}}), err("not_writable"));
  EXPECT_TRUE(call("set_setting", Json{{"key", "menu_bar_icon"}, {"value", false}}).ok);
  EXPECT_EQ(journal("settings_window::set_native_setting menu_bar_icon"), 1u);
  {
    std::lock_guard lock(knobs().mu);
    knobs().panic.insert("settings::set_setting");
  }
  EXPECT_EQ(call("set_setting", Json{{"key", "notifications"}, {"value", true}}),
            err("the blocking task failed: settings::set_setting panicked"));

  EXPECT_EQ(call("open_settings", Json{{"section", "Privacy"}}), err("unknown settings section"));
  EXPECT_EQ(sp_.journal->count_prefix("settings_window::open_settings_window"), 0u);
  EXPECT_EQ(call("open_settings", Json::object()), ok("null"));
  EXPECT_EQ(call("open_settings", Json{{"section", ""}}), ok("null"));
  EXPECT_EQ(journal("settings_window::open_settings_window -"), 2u);  // the default section
  EXPECT_EQ(call("open_settings", Json{{"section", "privacy"}}), ok("null"));
  EXPECT_EQ(journal("settings_window::open_settings_window privacy"), 1u);
  {
    std::lock_guard lock(knobs().mu);
    knobs().window_error = "the settings window could not be built";
  }
  EXPECT_EQ(call("open_settings", Json{{"section", "advanced"}}), err("the settings window could not be built"));
}

// --- log export, update, accounts, inventory ---

TEST_F(CommandsTest, ExportUpdateAccountsAndInventory) {
  EXPECT_EQ(call("install_update"), err("no update pending"));
  {
    std::lock_guard lock(knobs().mu);
    knobs().install_error.reset();
  }
  // A successful installation restarts the program: no answer reaches the page.
  EXPECT_EQ(call("install_update"), (Reply{true, "", true}));
  {
    auto through_shell = cmds_->handler()("install_update", Json::object());
    ASSERT_FALSE(through_shell.has_value());
    EXPECT_EQ(through_shell.error().message, platform::shell::kNoAnswer);
  }

  {
    std::lock_guard lock(knobs().mu);
    knobs().export_result = std::unexpected(std::string("no_home"));
  }
  EXPECT_EQ(call("export_logs"), err("no_home"));
  EXPECT_EQ(journal("export_logs::run " + (dir_.path() / "state" / "logs").string()), 1u);
  {
    std::lock_guard lock(knobs().mu);
    knobs().export_result = std::string("/home/u/Downloads/morvenet-logs.zip");
  }
  EXPECT_EQ(call("export_logs"), ok("\"/home/u/Downloads/morvenet-logs.zip\""));

  EXPECT_EQ(call("get_accounts"), ok("[]"));
  {
    std::lock_guard lock(knobs().mu);
    knobs().accounts = std::vector<std::string>{R"({"tool_slug":"claude-code","email":null})"};
  }
  EXPECT_EQ(call("get_accounts"), ok(R"([{"tool_slug":"claude-code","email":null}])"));

  EXPECT_EQ(call("get_inventory"), ok(std::string(kEmptyInventory)));
  {
    std::lock_guard lock(knobs().mu);
    knobs().inventory = std::string(R"({"mcps":[{"name":"fs"}],"plugins":[],"skills":[],"warnings":[]})");
    knobs().claude_app_dir = "/data/claude";
  }
  EXPECT_EQ(call("get_inventory"), ok(R"({"mcps":[{"name":"fs"}],"plugins":[],"skills":[],"warnings":[]})"));
  EXPECT_EQ(sp_.journal->count_prefix("inventory::collect_assets "), 2u);
  {
    std::lock_guard lock(knobs().mu);
    knobs().inventory = base::fail("the reply could not be written");
  }
  EXPECT_EQ(call("get_inventory"), err("the reply could not be written"));
  {
    std::lock_guard lock(knobs().mu);
    knobs().panic = {"cli_scan::load_ai_accounts", "inventory::collect_assets", "export_logs::run"};
  }
  EXPECT_EQ(call("get_accounts"), ok("[]"));
  EXPECT_EQ(call("get_inventory"), ok(std::string(kEmptyInventory)));
  EXPECT_EQ(call("export_logs"), err("the blocking task failed: export_logs::run panicked"));

  build(app_config::development(), /*with_state_dir=*/false);
  EXPECT_EQ(call("export_logs"), err("the application's log folder could not be resolved"));
}

}  // namespace
}  // namespace commands
