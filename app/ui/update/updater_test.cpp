#include "app/ui/update/bench_testing.h"
#include "app/agent/testing/gated_sleeper.h"

namespace update {
namespace {

using namespace update::testing;

using UpdateStateTest = UpdaterBench;
using UpdateCheckTest = UpdaterBench;

TEST_F(UpdateStateTest, InformationThroughTheLifeOfAnUpdate) {
  Updater& u = make();
  EXPECT_EQ(u.get_update_info(), R"({"available":false,"version":null,"installed":null,"notifyOnly":false})");
  EXPECT_TRUE(logged("[tarvik_desktop_lib::update][INFO] install scope: PerUser"));

  // A leading "v" of the feed is gone from the version.
  server_.set("/latest.json", Answer{200, feed_json("v0.1.130", "https://x/p", "c2ln")});
  ASSERT_TRUE(check_once());
  EXPECT_EQ(u.get_update_info(), R"({"available":true,"version":"0.1.130","installed":null,"notifyOnly":false})");
  EXPECT_TRUE(logged("update available: 0.1.130 (running 0.1.129)"));
  EXPECT_EQ(rec_.tray_refreshes.load(), 1);

  // A failed check keeps what an earlier one found and leaves the tray alone.
  server_.set("/latest.json", Answer{500, "down"});
  ASSERT_TRUE(check_once());
  EXPECT_EQ(u.get_update_info(), R"({"available":true,"version":"0.1.130","installed":null,"notifyOnly":false})");
  EXPECT_TRUE(logged("[tarvik_desktop_lib::update][WARN] update check failed: Could not fetch a valid release JSON from the remote"));
  EXPECT_EQ(rec_.tray_refreshes.load(), 1);

  // Installed and pending are both reported.
  state_.set_installed_version("0.1.130");
  EXPECT_EQ(u.get_update_info(), R"({"available":true,"version":"0.1.130","installed":"0.1.130","notifyOnly":false})");

  // A check that finds nothing empties the pending update and refreshes the tray.
  server_.set("/latest.json", Answer{204, ""});
  EXPECT_FALSE(check_once());
  EXPECT_EQ(rec_.tray_refreshes.load(), 2);
  EXPECT_EQ(u.get_update_info(), R"({"available":false,"version":null,"installed":"0.1.130","notifyOnly":false})");
}

TEST_F(UpdateStateTest, MachineWideCopyOnlyNotifies) {
  Settings s = settings();
  s.machine_folders = {dir_.path() / "apps"};
  Updater& u = make(s);
  EXPECT_EQ(u.get_update_info(), R"({"available":false,"version":null,"installed":null,"notifyOnly":true})");
  EXPECT_EQ(u.get_update_info(), R"({"available":false,"version":null,"installed":null,"notifyOnly":true})");
  int scope_lines = 0;
  for (const auto& line : sink_->lines()) scope_lines += line.find("install scope: PerMachine") != std::string::npos;
  EXPECT_EQ(scope_lines, 1);
}

TEST_F(UpdateStateTest, AnEarlierCheckNeverOverridesALaterOne) {
  Updater& u = make();
  const auto first = state_.begin_check();
  const auto second = state_.begin_check();
  Outcome found;
  found.kind = Outcome::Kind::update;
  found.record = UpdateRecord{"0.1.131", *parse_release_version("0.1.131"), "0.1.129", "https://x", "s", {}, {}};
  Outcome none;
  u.update_state_access(second, none);
  u.update_state_access(first, found);  // finished last, started first
  EXPECT_FALSE(state_.copy_pending_update());
  const auto third = state_.begin_check();
  u.update_state_access(third, found);
  EXPECT_TRUE(state_.copy_pending_update());
}

TEST_F(UpdateCheckTest, FeedAnswers) {
  const std::string sig = "c2ln";
  auto platforms = [](const std::string& keys_json) {
    return R"({"version":"0.1.130","platforms":)" + keys_json + "}";
  };
  struct Row {
    std::string name;
    Answer answer;
    std::string target;
    std::optional<std::string> kind;
    std::string want;
  };
  const Row rows[] = {
      {"204", {204, ""}, "linux", {}, "none"},
      {"equal version", {200, feed_json("0.1.129", "https://x/p", sig)}, "linux", {}, "none"},
      {"lower version", {200, feed_json("0.1.128", "https://x/p", sig)}, "linux", {}, "none"},
      {"same version with build metadata", {200, feed_json("0.1.129+x", "https://x/p", sig)}, "linux", {}, "none"},
      {"newer", {200, feed_json("0.1.130", "https://x/p", sig)}, "linux", {}, "update https://x/p"},
      {"windows short key", {200, platforms(R"({"windows-x86_64":{"url":"https://w","signature":"s"}})")},
       "windows", std::string("nsis"), "update https://w"},
      {"missing platform", {200, platforms(R"({"darwin-aarch64":{"url":"https://m","signature":"s"}})")},
       "windows", std::string("nsis"),
       "update check failed: None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
       "found in the response `platforms` object"},
      {"linux key", {200, platforms(R"({"linux-x86_64":{"url":"https://l","signature":"s"}})")}, "linux", {},
       "update https://l"},
      {"missing signature", {200, R"({"version":"0.1.130","url":"https://x/p"})"}, "linux", {},
       "update check failed: the `signature` field was not set on the updater response"},
      {"version and name", {200, R"({"version":"0.1.130","name":"0.1.130","url":"u","signature":"s"})"}, "linux", {},
       "update check failed: duplicate field `version`"},
      {"not found", {404, ""}, "linux", {}, "update check failed: Could not fetch a valid release JSON from the remote"},
      {"not JSON", {200, "<html>"}, "linux", {}, "update check failed: error decoding response body"},
  };
  for (const auto& row : rows) {
    server_.set("/latest.json", row.answer);
    Settings s = settings();
    s.target = row.target;
    s.installer_kind = row.kind;
    Updater& u = make(s);
    const Outcome o = u.check_operation();
    std::string got = o.kind == Outcome::Kind::none     ? "none"
                      : o.kind == Outcome::Kind::update ? "update " + o.record->download_url
                                                        : o.error;
    if (row.name == "not JSON") got = got.substr(0, row.want.size());
    EXPECT_EQ(got, row.want) << row.name;
  }
  // The feed request's headers.
  const auto seen = server_.seen("/latest.json");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>("Accept", "application/json")));
  EXPECT_EQ(seen[1], (std::pair<std::string, std::string>("User-Agent", "tarvik-desktop/0.1.129")));
}

TEST_F(UpdateCheckTest, TransportRules) {
  struct Row {
    std::string name;
    std::string endpoint;
    bool development;
    std::string want_prefix;
  };
  const Row rows[] = {
      {"no endpoints", "", false, "updater unavailable: Updater does not have any endpoints set."},
      {"plain http", "http://127.0.0.1:1/latest.json", false,
       "update check failed: the update endpoint http://127.0.0.1:1/latest.json does not use the `https` protocol"},
      {"plain http, development, loopback", "http://127.0.0.1:1/latest.json", true, "update check failed: the request failed"},
      {"plain http, development, remote", "http://example.invalid/latest.json", true,
       "update check failed: the update endpoint http://example.invalid/latest.json does not use the `https` protocol"},
      {"no URL", "https://", false, "update check failed: the update endpoint https:// is not a valid URL"},
  };
  for (const auto& row : rows) {
    Settings s = settings();
    s.endpoints = row.endpoint.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.endpoint};
    s.allow_loopback_http = row.development;
    const Outcome o = make(s).check_operation();
    ASSERT_EQ(o.kind, Outcome::Kind::failure) << row.name;
    EXPECT_EQ(o.error.substr(0, row.want_prefix.size()), row.want_prefix) << row.name;
  }
}

TEST_F(UpdateCheckTest, OnDemandCheckAnswersFirstAndEmitsTwice) {
  Updater& u = make();
  server_.set("/latest.json", Answer{204, "", "application/json", false, true});
  u.check_updates_now();  // returns before the request is answered
  EXPECT_TRUE(server_.wait_held());
  EXPECT_EQ(rec_.event_list(), (std::vector<base::Json>{base::Json::parse(R"({"state":"checking"})")}));
  server_.release();
  u.wait_for_tasks();
  EXPECT_EQ(rec_.event_list()[1], base::Json::parse(R"({"state":"up_to_date","version":"0.1.129"})"));
  EXPECT_FALSE(state_.copy_pending_update());

  struct Row {
    Answer answer;
    std::string want;
  };
  const Row rows[] = {
      {{200, feed_json("0.1.130", "https://x/p", "s")}, R"({"state":"available","version":"0.1.130"})"},
      {{500, ""}, R"({"state":"failed"})"},
  };
  rec_.auto_update = false;
  for (const auto& row : rows) {
    server_.set("/latest.json", row.answer);
    EXPECT_EQ(u.check_for_update(), base::Json::parse(row.want));
  }
}

TEST_F(UpdateCheckTest, LoopWaitsTwentySecondsThenChecksOnItsSchedule) {
  Updater& u = make();
  server_.set("/latest.json", Answer{204, ""});
  base::FakeClock clock;
  clock.set_now_ms(1'800'000'000'000);
  testing_support::GatedSleeper sleeper(&clock);
  base::StopSignal stop;
  services::ThreadEnv env{clock, sleeper, stop};
  // The previous installation is removed when the new version starts.
  write_all(install_.string() + ".previous/old", "x");
  std::thread loop([&] { u.check_loop(env); });
  ASSERT_TRUE(sleeper.wait_for_calls(1));
  EXPECT_EQ(sleeper.calls()[0], 20'000);
  EXPECT_EQ(server_.requests(), 0);  // nothing during the first 20 s
  EXPECT_FALSE(fs::exists(install_.string() + ".previous"));
  sleeper.release();
  ASSERT_TRUE(sleeper.wait_for_calls(2));
  EXPECT_EQ(server_.requests(), 1);  // the first pass checks
  EXPECT_EQ(sleeper.calls()[1], 10'000);
  sleeper.release();
  ASSERT_TRUE(sleeper.wait_for_calls(3));
  EXPECT_EQ(server_.requests(), 1);
  rec_.wake = true;  // a wake: a check at the next pass
  sleeper.release();
  ASSERT_TRUE(sleeper.wait_for_calls(4));
  EXPECT_EQ(server_.requests(), 2);
  stop.request_stop();
  loop.join();
}

TEST(UpdateCheckSchedule, PassesThatCheck) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::int64_t, bool>> passes;  // clock seconds, wake
    std::vector<bool> want;
  };
  const std::int64_t t0 = 1'800'000'000;
  const Row rows[] = {
      {"first pass checks", {{t0, false}, {t0 + 10, false}}, {true, false}},
      {"the 21,600 s boundary", {{t0, false}, {t0 + 21'599, false}, {t0 + 21'600, false}, {t0 + 21'610, false}},
       {true, false, true, false}},
      {"clock back a day restarts the period",
       {{t0, false}, {t0 - 86'400, false}, {t0 - 86'400 + 21'599, false}, {t0 - 86'400 + 21'600, false}},
       {true, false, false, true}},
      {"clock forward six hours", {{t0, false}, {t0 + 10, false}, {t0 + 10 + 21'600, false}}, {true, false, true}},
      {"a wake checks at the next pass", {{t0, false}, {t0 + 10, true}, {t0 + 20, false}}, {true, true, false}},
      {"a periodic check after a wake is measured from the wake's check",
       {{t0, false}, {t0 + 100, true}, {t0 + 21'600, false}, {t0 + 21'700, false}}, {true, true, false, true}},
  };
  for (const auto& row : rows) {
    CheckSchedule s;
    std::vector<bool> got;
    for (const auto& [now, wake] : row.passes) got.push_back(s.due(now, wake));
    EXPECT_EQ(got, row.want) << row.name;
  }
}

}  // namespace
}  // namespace update
