#include "app/account/device_state/device_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/account/device_state/legacy_policy.h"
#include "app/account/secrets/secrets_testing.h"
#include "core/secrets/secret_store.h"

namespace {

namespace fs = std::filesystem;
using credentials_testing::TempFolder;
using legacy_policy::LegacyPolicyState;

struct Env {
  TempFolder tmp;
  fs::path file = tmp.path() / "device-state.json";
  std::vector<std::optional<std::string>> producer_ids;
  std::vector<rdl::RedactionPolicy> policies;
  device_state::Store store{[this] { return std::optional<fs::path>(file); },
                            device_state::ProducerLink{[this](std::optional<std::string> id) { producer_ids.push_back(id); },
                                                       [this](rdl::RedactionPolicy p) { policies.push_back(p); }}};
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DeviceState, OrgIdIsStoredLowerCaseAndOnlyChangesTellTheProducer) {
  Env env;
  env.store.set_org_id(std::string(" 0A1B2C3D-ABCD-4000-8000-00000000000F "));
  EXPECT_EQ(env.store.get().org_id, "0a1b2c3d-abcd-4000-8000-00000000000f");
  env.store.set_org_id(std::string("0a1b2c3d-abcd-4000-8000-00000000000F"));
  ASSERT_EQ(env.producer_ids.size(), 1u);
  EXPECT_EQ(env.producer_ids[0], "0a1b2c3d-abcd-4000-8000-00000000000f");
  env.store.set_org_id(std::string("not-an-id"));
  env.store.set_org_id(std::nullopt);
  EXPECT_EQ(env.store.get().org_id, "0a1b2c3d-abcd-4000-8000-00000000000f");
  EXPECT_EQ(env.producer_ids.size(), 1u);
  // The enrolment clears an id that is missing or malformed, and says so to the producer.
  env.store.set_org_id_from_enrollment(std::string("{0a1b2c3d-abcd-4000-8000-00000000000f}"));
  EXPECT_EQ(env.store.get().org_id, std::nullopt);
  ASSERT_EQ(env.producer_ids.size(), 2u);
  EXPECT_EQ(env.producer_ids[1], std::nullopt);
  env.store.set_org_id_from_enrollment(std::nullopt);
  EXPECT_EQ(env.producer_ids.size(), 2u);
}

TEST(DeviceState, LocaleNullClearsAbsentKeepsInvalidKeeps) {
  Env env;
  env.store.update(true, std::string("Acme"), std::string("ann@acme.example"), session_docs::NullableText(std::string("de")));
  env.store.update(false, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(env.store.get().user_locale, "de");
  env.store.update(false, std::nullopt, std::nullopt, session_docs::NullableText(std::string("fr")));
  EXPECT_EQ(env.store.get().user_locale, "de");
  env.store.update(false, std::string("\t"), std::string("not an email"), session_docs::NullableText(std::optional<std::string>()));
  EXPECT_EQ(env.store.get().user_locale, std::nullopt);
  EXPECT_EQ(env.store.get().org_name, "Acme");
  EXPECT_EQ(env.store.get().user_email, "ann@acme.example");
  // The enrolment resets name, e-mail and locale first.
  env.store.update(true, std::nullopt, std::string("bo@acme.example"), std::nullopt);
  EXPECT_EQ(env.store.get().org_name, std::nullopt);
  EXPECT_EQ(env.store.get().user_email, "bo@acme.example");
  // The answers' form also keeps a valid organisation id, without telling the producer.
  env.store.update(std::optional<std::string>("0A1B2C3D-ABCD-4000-8000-00000000000F"), std::string("Beta"), std::nullopt,
                   std::nullopt);
  EXPECT_EQ(env.store.get().org_id, "0a1b2c3d-abcd-4000-8000-00000000000f");
  EXPECT_EQ(env.store.get().org_name, "Beta");
  EXPECT_TRUE(env.producer_ids.empty());
}

TEST(DeviceState, IsSavedOwnerOnlyAndCheckedWhenLoaded) {
  Env env;
  env.store.set_org_id(std::string("0a1b2c3d-abcd-4000-8000-00000000000f"));
  env.store.update(false, std::string("Acme"), std::nullopt, session_docs::NullableText(std::string("en")));
  EXPECT_EQ(read_all(env.file), R"({"org_id":"0a1b2c3d-abcd-4000-8000-00000000000f","org_name":"Acme","user_locale":"en"})");
  struct stat st {};
  ASSERT_EQ(::stat(env.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  device_state::Store again([&] { return std::optional<fs::path>(env.file); }, {});
  EXPECT_EQ(again.get().org_name, "Acme");
  EXPECT_EQ(again.profile_view().user_locale, "en");

  std::ofstream(env.file) << R"({"org_id":"nope","org_name":"  Beta ","user_email":"x","user_locale":"EN","extra":[1]})";
  device_state::Store checked([&] { return std::optional<fs::path>(env.file); }, {});
  const auto s = checked.get();
  EXPECT_EQ(s.org_id, std::nullopt);
  EXPECT_EQ(s.org_name, "Beta");
  EXPECT_EQ(s.user_email, std::nullopt);
  EXPECT_EQ(s.user_locale, std::nullopt);

  std::ofstream(env.file) << R"({"org_id":1})";
  device_state::Store refused([&] { return std::optional<fs::path>(env.file); }, {});
  EXPECT_EQ(refused.get(), device_state::DeviceState{});

  env.store.clear();
  EXPECT_EQ(env.store.get(), device_state::DeviceState{});
  EXPECT_FALSE(fs::exists(env.file));
}

TEST(DeviceState, ProfileViewAndPolicy) {
  Env env;
  EXPECT_EQ(device_state::serialize_profile_view(env.store.profile_view()),
            R"({"org_name":null,"user_email":null,"user_locale":null})");
  env.store.update(false, std::string("A \"B\""), std::string("a@b.c"), std::nullopt);
  EXPECT_EQ(device_state::serialize_profile_view(env.store.profile_view()),
            R"({"org_name":"A \"B\"","user_email":"a@b.c","user_locale":null})");
  rdl::RedactionPolicy p;
  p.level = 3;
  env.store.store_policy_snapshot(p);
  ASSERT_EQ(env.policies.size(), 1u);
  EXPECT_EQ(env.policies[0].level, 3);
}

struct PolicyEnv {
  base::FakeClock clock;
  legacy_policy::SensorPolicy policy{&clock};
  struct Call {
    bool skip;
    LegacyPolicyState record;
  };
  std::vector<Call> calls;
  PolicyEnv() {
    policy.set_discovery([this](bool skip, const LegacyPolicyState& r, std::optional<std::int64_t> now) {
      EXPECT_TRUE(now.has_value());
      calls.push_back({skip, r});
    });
  }
  // Discovery events are produced when the record is not skipped, active and enrolled.
  int discoveries() const {
    int n = 0;
    for (const auto& c : calls) n += !c.skip && c.record.paused == 0 && c.record.mode != 3;
    return n;
  }
};

TEST(LegacyPolicy, NothingHappensBeforeTheSensorsCreateIt) {
  PolicyEnv env;
  env.policy.apply_enrollment(std::string("strict"), std::nullopt, std::nullopt, true, true);
  EXPECT_FALSE(env.policy.get());
  EXPECT_TRUE(env.calls.empty());
  env.policy.create(true);
  EXPECT_EQ(env.policy.get(), (LegacyPolicyState{1, 0, 0, 4, 0}));
}

TEST(LegacyPolicy, EnrolmentRevocationAndLaterAnswers) {
  PolicyEnv env;
  env.policy.create(false);
  env.policy.apply_enrollment(std::string("warn"), std::string("usage"), std::string("content"), true, std::nullopt);
  EXPECT_EQ(env.policy.get(), (LegacyPolicyState{0, 1, 0, 1, 4}));
  EXPECT_EQ(env.discoveries(), 1);
  // Already active: no discovery again.
  env.policy.apply_answer(std::string("active"), false, std::string("strict"), std::string("apps"), false, true);
  EXPECT_EQ(env.policy.get(), (LegacyPolicyState{0, 0, 1, 2, 1}));
  EXPECT_EQ(env.discoveries(), 1);
  // Revoked: not enrolled until an enrolment sets a mode again.
  env.policy.apply_answer(std::nullopt, true, std::string("strict"), std::string("usage"), true, true);
  EXPECT_EQ(env.policy.get(), (LegacyPolicyState{1, 0, 0, 3, 0}));
  env.policy.apply_answer(std::string("active"), false, std::string("strict"), std::string("activity"), true, true);
  EXPECT_EQ(env.policy.get(), (LegacyPolicyState{0, 0, 0, 3, 0}));
  EXPECT_EQ(env.discoveries(), 1);
}

TEST(LegacyPolicy, PausingAndResumingQueuesDiscovery) {
  PolicyEnv env;
  env.policy.create(true);
  env.policy.queue_app_discovery_at_start();  // mode 4 stays 4, but paused: nothing
  EXPECT_EQ(env.discoveries(), 0);
  env.policy.apply_answer(std::string("active"), false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(env.discoveries(), 1);
  EXPECT_EQ(env.policy.get()->mode, 0);
  env.policy.apply_answer(std::string("signed_out"), false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(env.policy.get()->paused, 1);
  env.policy.apply_answer(std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(env.policy.get()->paused, 1);
  env.policy.apply_answer(std::string("active"), false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(env.discoveries(), 2);
  env.policy.apply_unenrolled();
  EXPECT_EQ(env.policy.get(), (LegacyPolicyState{1, 0, 0, 3, 0}));
  EXPECT_EQ(env.discoveries(), 2);
  env.policy.queue_app_discovery_at_start();
  EXPECT_EQ(env.policy.get()->mode, 4);
}

TEST(LegacyPolicy, LevelRanksAndModes) {
  for (auto [name, rank] : std::initializer_list<std::pair<const char*, int>>{
           {"apps", 1}, {"accounts", 2}, {"usage", 3}, {"activity", 4}, {"content", 4}, {"off", 0}, {"Apps", 0}, {"x", 0}})
    EXPECT_EQ(status_model::collection_level_rank(std::string(name)), rank) << name;
  EXPECT_EQ(status_model::collection_level_rank(std::nullopt), 0);
  EXPECT_EQ(legacy_policy::mode_from_text(std::string("Strict")), 0);
  LegacyPolicyState r;
  status_model::apply_collection_level(r, std::string("usage"));
  EXPECT_EQ(r.level, 0);  // mode 3
  r.mode = 0;
  status_model::apply_collection_level(r, std::string("usage"));
  EXPECT_EQ(r.level, 3);
}

}  // namespace

#include "app/account/device_state/session_service.h"

namespace {

TEST(SessionService, StartUpSeesTheProcessSession) {
  secrets::MemorySecretStore store;
  hello::FakeHello hello;
  keychain::Keychain chain(store, hello);
  store.seed("ai.welvi.tarvik-desktop.session", R"({"refresh_token":"r","functions_url":"https://fn","access_token":"a"})");
  session::SessionStore real(&chain);
  session::install_process(&real);
  session::SessionService service;
  service.ensure_cache();
  EXPECT_TRUE(service.is_enrolled());
  EXPECT_EQ(service.read_state(), services::SessionReadState::found);
  EXPECT_EQ(service.functions_url(), "https://fn");
  EXPECT_EQ(service.access_token(), "a");
  service.load_at_start();  // found: returns at once
  session::install_process(nullptr);
}

}  // namespace
