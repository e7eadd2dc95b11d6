// The settings client against the stand-in control plane.
#include "app/account/settings/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/logging/logging.h"
#include "tools/devplane/devplane.h"

namespace settings_client {
namespace {

base::Json J(std::string_view text) { return *base::parse_strict(text); }

constexpr const char* kBlock = R"({"version":1,"etag":"e9","user":{"auto_update":false}})";

class SettingsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plane.start());
    plane.state()["devices"]["d1"] = {{"access_token", "at-1"}};
    logging::install(log);
  }
  void TearDown() override { logging::uninstall(); }

  void queue(const settings::Pending& writes) {
    std::lock_guard lock(store.mutex());
    for (const auto& [k, v] : writes) store.state().pending[k] = v;
  }
  settings::SettingsState state() {
    std::lock_guard lock(store.mutex());
    return store.state();
  }
  void push() { push_pending(store, session, http::default_client()); }
  std::size_t patches() const { return plane.requests_for("/desktop-settings").size(); }

  devplane::DevPlane plane{devplane::DevPlane::Options{}};
  base::FakeClock clock{1'700'000'000'000};
  settings::Store store{clock};
  SessionValues values{std::nullopt, std::nullopt, std::string("at-1")};
  SessionReader session = [this] {
    SessionValues v = values;
    if (!v.functions_url) v.functions_url = plane.base_url() + "//";
    return v;
  };
  std::shared_ptr<logging::CapturingSink> log = std::make_shared<logging::CapturingSink>();
};

TEST_F(SettingsClient, SendsOneExactPatchAndAppliesTheAnsweredBlock) {
  queue({{"notify_warn", true}, {"auto_update", false}});
  push();
  const auto requests = plane.requests_for("/desktop-settings");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].body,
            R"({"client_updated_at":"2023-11-14T22:13:20Z","device_id":"","set":{"auto_update":false,"notify_warn":true}})");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer at-1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");

  const auto s = state();
  EXPECT_TRUE(s.pending.empty());
  ASSERT_TRUE(s.document);
  EXPECT_EQ(s.document->user.at("auto_update"), false);
  EXPECT_EQ(s.last_sync, 1'700'000'000);
  EXPECT_FALSE(s.refused);
  push();  // nothing pending: no request
  EXPECT_EQ(patches(), 1u);
}

TEST_F(SettingsClient, Answers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> left;  // pending keys after the push
    std::optional<settings::Refusal> refused;
    bool document;
  } cases[] = {
      {"409 naming a sent key drops only that write", 409,
       R"({"error":"locked_by_org","key":"notify_warn","value":true})", {"auto_update"},
       settings::Refusal{"notify_warn", "locked_by_org"}, false},
      {"409 naming no key drops the batch", 409, R"({"error":"locked_by_org"})", {},
       settings::Refusal{"auto_update", "locked_by_org"}, false},
      {"409 naming another key drops the batch", 409, R"({"error":"locked_by_org","key":"ownership"})", {},
       settings::Refusal{"auto_update", "locked_by_org"}, false},
      {"422 not JSON", 422, "<html>no</html>", {}, settings::Refusal{"auto_update", "invalid_value"}, false},
      {"422 long error", 422, R"({"error":")" + std::string(70, 'x') + "\"}", {},
       settings::Refusal{"auto_update", std::string(64, 'x')}, false},
      {"200 with a block", 200, std::string(R"({"ok":true,"settings":)") + kBlock + "}", {}, std::nullopt, true},
      {"200 with an invalid block", 200, R"({"ok":true,"settings":{"version":2,"etag":"x"}})",
       {"auto_update", "notify_warn"}, std::nullopt, false},
      {"500", 500, R"({"error":"boom"})", {"auto_update", "notify_warn"}, std::nullopt, false},
      {"401", 401, R"({"error":"unauthorized"})", {"auto_update", "notify_warn"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(store.mutex());
      store.state() = settings::SettingsState{};
    }
    queue({{"notify_warn", true}, {"auto_update", false}});
    plane.push_answer("PATCH /desktop-settings", devplane::Answer{c.status, {}, c.body});
    push();
    const auto s = state();
    EXPECT_EQ(settings::pending_keys(s.pending), c.left) << c.name;
    EXPECT_EQ(s.refused, c.refused) << c.name;
    EXPECT_EQ(s.document.has_value(), c.document) << c.name;
    EXPECT_EQ(s.last_sync.has_value(), c.document) << c.name;
  }
  EXPECT_TRUE(log->entries().empty());
}

// A refusal naming one key of a batch loses none of the other writes: the next push sends
// them without the refused key, and its answer keeps the refusal of that key.
TEST_F(SettingsClient, TheWritesBesideARefusedKeyGoInTheNextPush) {
  queue({{"notify_warn", true}, {"auto_update", false}});
  plane.push_answer("PATCH /desktop-settings",
                    devplane::Answer{409, {}, R"({"error":"locked_by_org","key":"notify_warn","value":false})"});
  push();
  plane.push_answer("PATCH /desktop-settings",
                    devplane::Answer{200, {}, std::string(R"({"ok":true,"settings":)") + kBlock + "}"});
  push();
  const auto requests = plane.requests_for("/desktop-settings");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, R"({"client_updated_at":"2023-11-14T22:13:20Z","device_id":"","set":{"auto_update":false}})");
  const auto s = state();
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(s.refused, (settings::Refusal{"notify_warn", "locked_by_org"}));
  ASSERT_TRUE(s.document);
  EXPECT_EQ(s.document->user.at("auto_update"), false);
}

TEST_F(SettingsClient, AnAppliedBlockReplacesAnEqualEtagAndKeepsTheRefusal) {
  store.store_server_settings(J(kBlock));
  {
    std::lock_guard lock(store.mutex());
    store.state().refused = settings::Refusal{"ownership", "locked_by_org"};
    store.state().last_sync.reset();
  }
  queue({{"display_name", "Laptop"}});
  plane.push_answer("PATCH /desktop-settings",
                    devplane::Answer{200, {}, R"({"version":1,"etag":"e9","device":{"display_name":"Laptop"}})"});
  push();
  const auto s = state();
  EXPECT_EQ(s.document->device.at("display_name"), "Laptop");
  EXPECT_EQ(s.refused, (settings::Refusal{"ownership", "locked_by_org"}));
  EXPECT_EQ(s.last_sync, 1'700'000'000);
}

TEST_F(SettingsClient, WithoutSessionNothingIsSent) {
  queue({{"auto_update", false}});
  for (auto v : {SessionValues{std::nullopt, std::string("http://127.0.0.1:1"), std::nullopt},
                 SessionValues{std::string("d1"), std::nullopt, std::string("at-1")}}) {
    SessionReader none = [v] { return v; };
    push_pending(store, none, http::default_client());
  }
  EXPECT_EQ(plane.requests().size(), 0u);
  EXPECT_EQ(state().pending.size(), 1u);
  EXPECT_TRUE(log->entries().empty());
}

TEST_F(SettingsClient, SendFailuresKeepTheWritesAndLogOneLineEach) {
  devplane::DevPlane gone{devplane::DevPlane::Options{}};
  ASSERT_TRUE(gone.start());
  const std::string dead = gone.base_url();
  gone.stop();
  values.functions_url = dead;
  queue({{"auto_update", false}});
  push();
  queue({{"notify_warn", true}});
  push();
  EXPECT_EQ(state().pending.size(), 2u);
  std::vector<std::string> warnings;
  for (const auto& e : log->entries())
    if (e.level == logging::Level::Warn && e.target == kLogTarget) warnings.push_back(e.line);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("] settings: send failed ("), std::string::npos) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); keeping 1 write(s) queued")) << warnings[0];
  EXPECT_TRUE(warnings[1].ends_with("); keeping 2 write(s) queued")) << warnings[1];
}

TEST_F(SettingsClient, TheLockIsFreeWhileThePatchIsUnderWayAndANewerWriteStays) {
  queue({{"auto_update", false}, {"notify_warn", true}});
  plane.push_answer("PATCH /desktop-settings",
                    devplane::Answer{200, {}, std::string(R"({"ok":true,"settings":)") + kBlock + "}", "application/json",
                                     2'000});
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    push();
    done = true;
  });
  ASSERT_TRUE(plane.wait_for([](const auto& r) { return !r.empty(); }, 10'000));
  {
    // Readers and writers of the store get the lock while the answer is awaited.
    std::lock_guard lock(store.mutex());
    EXPECT_FALSE(done.load());
    store.state().pending["auto_update"] = true;
  }
  pusher.join();
  const auto s = state();
  EXPECT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending.at("auto_update"), true);
  EXPECT_EQ(s.document->etag, "e9");
}

TEST(SettingsClientUrl, OneSlashBeforeTheRoute) {
  for (const char* url : {"https://fn.example", "https://fn.example/", "https://fn.example///"}) {
    EXPECT_EQ(settings_url(url), "https://fn.example/desktop-settings") << url;
  }
}

}  // namespace
}  // namespace settings_client
