#include "app/account/session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/account/secrets/secrets_testing.h"
#include "core/secrets/secret_store.h"

namespace {

using credentials_testing::LogCapture;

// The log lines of this module begin with "session: "; log redaction takes the word after
// a credential-like key with its colon for a secret, so the tests look at the rest of the
// line.
using session::ReadState;
using session::SessionReadState;

constexpr const char* kItem = "ai.welvi.tarvik-desktop.session";

struct Env {
  secrets::MemorySecretStore store;
  hello::FakeHello hello;
  keychain::Keychain chain{store, hello};
  session::SessionStore session{&chain};
  Env() { hello.set_availability(hello::HelloAvailability::device_not_present); }
};

enrollment::EnrollmentResponse answer(std::optional<std::int64_t> port = std::nullopt) {
  enrollment::EnrollmentResponse a;
  a.device_id = "0a1b2c3d-0000-4000-8000-000000000001";
  a.refresh_token = "rt-1";
  a.access_token = "at-1";
  a.expires_in = 3600;
  a.otlp_port = port;
  return a;
}

TEST(Session, NothingStoredIsNotFoundAndWritesNothing) {
  Env env;
  LogCapture log;
  EXPECT_FALSE(env.session.is_enrolled());
  EXPECT_EQ(env.session.read_state(), (ReadState{SessionReadState::not_found, 0}));
  EXPECT_EQ(env.store.puts(), 0);
  EXPECT_TRUE(log.contains("session load: not_found"));
  EXPECT_TRUE(env.session.ensure_not_enrolled());
}

TEST(Session, LegacyItemsAreMigratedOnce) {
  Env env;
  LogCapture log;
  env.store.seed("ai.welvi.tarvik-desktop.refresh-token", "rt");
  env.store.seed("ai.welvi.tarvik-desktop.access-token", "at");
  env.store.seed("ai.welvi.tarvik-desktop.device-id", "dev");
  env.store.seed("ai.welvi.tarvik-desktop.functions-url", "https://fn");
  env.store.seed("ai.welvi.tarvik-desktop.consent", "granted");
  env.store.seed("ai.welvi.tarvik-desktop.device-key-presence", "true");
  EXPECT_TRUE(env.session.is_enrolled());
  EXPECT_EQ(env.session.read_state().state, SessionReadState::not_found);
  EXPECT_EQ(env.store.peek(kItem),
            R"({"refresh_token":"rt","access_token":"at","device_id":"dev","functions_url":"https://fn",)"
            R"("consent":"granted","device_key_presence_protected":true})");
  EXPECT_EQ(env.store.size(), 1u);
  EXPECT_TRUE(log.contains(" legacy keychain items into the consolidated blob"));
  EXPECT_EQ(env.session.ensure_not_enrolled().error().message, "this PC is already enrolled");
}

TEST(Session, LegacyItemsWithoutARefreshTokenStayWhereTheyAre) {
  Env env;
  env.store.seed("ai.welvi.tarvik-desktop.device-id", "dev");
  env.store.seed("ai.welvi.tarvik-desktop.device-key-presence", "yes");
  EXPECT_FALSE(env.session.is_enrolled());
  EXPECT_EQ(env.session.device_id(), "dev");
  EXPECT_FALSE(env.session.presence_protected());
  EXPECT_EQ(env.store.puts(), 0);
  EXPECT_EQ(env.store.size(), 2u);
}

TEST(Session, ExtraKeysAreReadAndDroppedByTheNextWrite) {
  Env env;
  env.store.seed(kItem, R"({"refresh_token":"rt","future":{"x":1},"otlp_port":1023,"ownership":"personal"})");
  EXPECT_EQ(env.session.read_state().state, SessionReadState::found);
  EXPECT_EQ(env.session.otlp_port(), (std::pair<bool, std::uint16_t>{false, 1023}));
  EXPECT_TRUE(env.session.is_personal());
  ASSERT_TRUE(env.session.set_ownership(false));
  EXPECT_EQ(env.store.peek(kItem),
            R"({"refresh_token":"rt","device_key_presence_protected":false,"ownership":"corporate","otlp_port":1023})");
}

TEST(Session, EnrollmentStoresTheAnswerWithItsAccessTokenAndAValidPort) {
  Env env;
  env.store.seed(kItem, R"({"consent":"c","access_token":"old"})");
  ASSERT_TRUE(env.session.store_enrollment(answer(70000), "https://fn//", true, "ai.welvi.tarvik-desktop.device-key.0a0b0c0d", true));
  EXPECT_EQ(env.store.peek(kItem),
            R"({"refresh_token":"rt-1","access_token":"at-1","device_id":"0a1b2c3d-0000-4000-8000-000000000001",)"
            R"("functions_url":"https://fn//","consent":"c","device_key_presence_protected":true,)"
            R"("device_key_service":"ai.welvi.tarvik-desktop.device-key.0a0b0c0d","ownership":"personal"})");
  EXPECT_EQ(env.session.otlp_port().first, false);
  ASSERT_TRUE(env.session.store_enrollment(answer(4318), "https://fn", false, "k", false));
  EXPECT_EQ(env.session.otlp_port(), (std::pair<bool, std::uint16_t>{true, 4318}));
  ASSERT_TRUE(env.session.store_enrollment(answer(1023), "https://fn", false, "k", false));
  EXPECT_EQ(env.session.otlp_port().second, 0);
  ASSERT_TRUE(env.session.store_rotated_pair("rt-2", std::nullopt));
  EXPECT_EQ(env.session.refresh_token(), "rt-2");
  EXPECT_EQ(env.session.access_token(), std::nullopt);
}

// Fails every read with -3002 until `reads_left_failing` sleeps have passed.
class HealingSleeper final : public base::Sleeper {
 public:
  HealingSleeper(secrets::MemorySecretStore& store, int heal_after) : store_(store), heal_after_(heal_after) {}
  bool sleep_ms(std::int64_t ms, base::StopSignal*) override {
    calls.push_back(ms);
    if (static_cast<int>(calls.size()) == heal_after_) store_.clear_failures();
    if (static_cast<int>(calls.size()) == 2) store_.fail_always(secrets::FakeOp::get, {-3004, "unprotect failed"});
    return true;
  }
  std::vector<std::int64_t> calls;

 private:
  secrets::MemorySecretStore& store_;
  int heal_after_;
};

TEST(Session, AnUnreadableStoreIsRetriedUntilItReads) {
  Env env;
  LogCapture log;
  env.store.seed(kItem, R"({"refresh_token":"rt","device_id":"d"})");
  env.store.fail_always(secrets::FakeOp::get, {-3002, "I/O permission denied (os error 13)"});
  EXPECT_EQ(env.session.read_state(), (ReadState{SessionReadState::unreadable, -3002}));
  EXPECT_FALSE(env.session.is_enrolled());
  EXPECT_EQ(env.session.ensure_not_enrolled().error().message, "the device session could not be read (OSStatus -3002)");
  EXPECT_FALSE(env.session.set_ownership(true));
  EXPECT_TRUE(log.contains(" written, the stored session could not be read (unreadable)"));
  env.session.wipe();
  EXPECT_TRUE(log.contains(" wiped, the stored session could not be read (unreadable)"));
  EXPECT_EQ(env.store.puts(), 0);
  EXPECT_EQ(env.store.removes(), 0);

  HealingSleeper sleeper(env.store, 4);
  EXPECT_EQ(env.session.load_at_start(sleeper), (ReadState{SessionReadState::found, 0}));
  EXPECT_EQ(sleeper.calls, (std::vector<std::int64_t>{5'000, 30'000, 300'000, 300'000}));
  EXPECT_FALSE(log.contains("session re-read 1:"));  // the same failure again
  EXPECT_TRUE(log.contains("session re-read 2: unreadable(-3004)"));
  EXPECT_FALSE(log.contains("session re-read 3:"));
  EXPECT_TRUE(log.contains("session re-read 4: found"));
  EXPECT_TRUE(env.session.is_enrolled());
  EXPECT_EQ(env.session.device_id(), "d");
}

TEST(Session, AStoppedRetryReturnsTheCurrentState) {
  Env env;
  env.store.fail_always(secrets::FakeOp::get, {-3002, "x"});
  base::StopSignal stop;
  stop.request_stop();
  base::FakeSleeper sleeper;
  EXPECT_EQ(env.session.load_at_start(sleeper, &stop).state, SessionReadState::unreadable);
}

TEST(Session, UndecodableRecordsAreReplacedByTheNextWrite) {
  Env env;
  LogCapture log;
  env.store.seed(kItem, R"({"refresh_token":7})");
  EXPECT_EQ(env.session.read_state().state, SessionReadState::undecodable);
  EXPECT_FALSE(env.session.is_enrolled());
  EXPECT_TRUE(env.session.ensure_not_enrolled());
  ASSERT_TRUE(env.session.set_ownership(true));
  EXPECT_TRUE(log.contains(" a stored session this build could not decode"));
  EXPECT_EQ(env.session.read_state().state, SessionReadState::found);

  Env lost;
  lost.store.fail_always(secrets::FakeOp::get, {-3009, "the key of the file is lost"});
  EXPECT_EQ(lost.session.read_state(), (ReadState{SessionReadState::undecodable, -3009}));
}

TEST(Session, AFailedWriteKeepsTheValuesInMemory) {
  Env env;
  env.store.fail_next(secrets::FakeOp::put);
  EXPECT_FALSE(env.session.store_rotated_pair("rt", std::string("at")));
  EXPECT_EQ(env.session.access_token(), "at");
  EXPECT_TRUE(env.session.persist());
  EXPECT_EQ(env.store.peek(kItem), R"({"refresh_token":"rt","access_token":"at","device_key_presence_protected":false})");
  env.session.wipe();
  EXPECT_FALSE(env.session.is_enrolled());
  EXPECT_EQ(env.store.peek(kItem), std::nullopt);
}

TEST(Session, RolesHaveTheirOwnRules) {
  Env env;
  const base::Json admin = "admin", null_value = nullptr;
  env.session.set_user_role_from_answer(&admin);
  EXPECT_EQ(env.session.user_role(), identity::UserRole::admin);
  env.session.set_user_role_from_answer(nullptr);
  EXPECT_EQ(env.session.user_role(), identity::UserRole::admin);
  env.session.set_user_role_from_enrollment(nullptr);
  EXPECT_EQ(env.session.user_role(), identity::UserRole::unknown);
  env.session.set_user_role_from_answer(&admin);
  env.session.set_user_role_from_answer(&null_value);
  EXPECT_EQ(env.session.user_role(), identity::UserRole::unknown);
}

TEST(Session, TheRefreshProofReadsTheKeyTheSessionNames) {
  Env env;
  session::install_process(&env.session);
  const std::string seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  env.store.seed("ai.welvi.tarvik-desktop.device-key", seed);
  const std::optional<std::string> id = std::string("0A1B2C3D-0000-4000-8000-000000000001");
  auto proof = device_key::sign_refresh_proof(false, id, "rt-1", std::optional<std::uint64_t>(1'700'000'000));
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->signature, "M2JSxhQa9RmZtm8LRxmqjjUCNS-_e8Xve5oTccy3BjgW3l6uYVSf6IQ-9CD9Y08lCHouo_dgqDR7AaMlcZINAQ");
  EXPECT_FALSE(device_key::sign_refresh_proof(false, id, "rt-1", std::nullopt));
  // A session that names another item reads that one.
  env.store.seed(kItem, R"({"refresh_token":"rt","device_key_service":"other"})");
  session::SessionStore named(&env.chain);
  session::install_process(&named);
  EXPECT_FALSE(device_key::sign_refresh_proof(false, id, "rt-1", true, 1));
  env.store.seed("other", seed);
  EXPECT_TRUE(device_key::sign_refresh_proof(false, id, "rt-1", true, 1));
  session::install_process(nullptr);
}

}  // namespace

namespace {

// One damaged byte in the secret file leaves the session unreadable; the user's new
// enrolment keeps the file under a new name and starts over, and the next start finds the
// new session.
TEST(Session, ANewEnrollmentSetsAnUnreadableSecretFileAside) {
  credentials_testing::SecretEnv env;
  LogCapture log;
  {
    session::SessionStore first(&env.chain);
    ASSERT_TRUE(first.store_enrollment(answer(), "https://fn", false, "key", false));
  }
  std::string bytes;
  {
    std::ifstream in(env.path(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes[bytes.size() / 2] ^= 0x20;
  std::ofstream(env.path(), std::ios::binary | std::ios::trunc) << bytes;

  session::SessionStore s(&env.chain);
  ASSERT_EQ(s.read_state().state, SessionReadState::unreadable);
  const std::string code = std::to_string(s.read_state().code);
  // The guard alone still refuses, and nothing is moved.
  EXPECT_EQ(s.ensure_not_enrolled().error().message, "the device session could not be read (OSStatus " + code + ")");
  EXPECT_TRUE(std::filesystem::exists(env.path()));

  ASSERT_TRUE(s.prepare_enrollment());
  EXPECT_EQ(s.read_state(), (ReadState{SessionReadState::not_found, 0}));
  EXPECT_FALSE(std::filesystem::exists(env.path()));
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(env.state))
    if (e.path().filename().string().starts_with("secrets.dat.unreadable-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  {
    std::ifstream in(kept[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  }
  EXPECT_TRUE(log.contains("the stored session could not be read (code " + code + "); its secret file is kept as " +
                           kept[0].string() + " and the enrollment starts anew"));

  ASSERT_TRUE(s.store_enrollment(answer(), "https://fn", false, "key", false));
  session::SessionStore next_start(&env.chain);
  EXPECT_EQ(next_start.read_state().state, SessionReadState::found);
  EXPECT_TRUE(next_start.is_enrolled());
}

// When the file cannot be set aside, the enrolment is refused with the reason and the file.
TEST(Session, AnUnreadableSecretFileThatCannotBeSetAsideRefusesTheEnrollment) {
  credentials_testing::SecretEnv env;
  std::filesystem::create_directory(env.path());
  session::SessionStore s(&env.chain);
  ASSERT_EQ(s.read_state().state, SessionReadState::unreadable);
  const auto refused = s.prepare_enrollment();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(
      "the device session could not be read (OSStatus -3002): the secret file that holds it could not be set aside "
      "for a new enrollment (" + env.path().string() + ": I/O "))
      << refused.error().message;
  EXPECT_EQ(s.read_state().state, SessionReadState::unreadable);
  // A store that keeps no file sets nothing aside: the guard's refusal.
  Env mem;
  mem.store.fail_always(secrets::FakeOp::get, {-3004, "unprotect failed"});
  EXPECT_EQ(mem.session.prepare_enrollment().error().message, "the device session could not be read (OSStatus -3004)");
}

}  // namespace
