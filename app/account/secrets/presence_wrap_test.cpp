#include "app/account/secrets/presence_wrap.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/account/secrets/keychain.h"
#include "app/account/secrets/secrets_testing.h"

namespace {

using credentials_testing::LogCapture;
using credentials_testing::SecretEnv;
using hello::HelloAvailability;

TEST(PresenceWrap, WithoutWindowsHelloNothingIsBoundAndTheStatusSaysSo) {
  SecretEnv env;
  LogCapture log;
  EXPECT_FALSE(env.chain.write_item_protected("ai.welvi.tarvik-desktop.device-key.0a0b0c0d", "seed"));
  EXPECT_FALSE(log.contains("presence wrap:"));
  EXPECT_TRUE(log.contains("windows hello: available=false, configured=false, in_use=false, fallback: the secret file "
                           "without Windows Hello"));
  EXPECT_EQ(env.file.get("ai.welvi.tarvik-desktop.device-key.0a0b0c0d").value(), std::nullopt);
  // The platform's own operations on Linux: never bound.
  keychain::Keychain platform_chain(env.file, hello::platform_hello());
  EXPECT_FALSE(platform_chain.write_item_protected("k", "v"));
}

TEST(PresenceWrap, BoundValuesRoundTripAndAskHelloEachTime) {
  SecretEnv env;
  LogCapture log;
  env.hello.set_availability(HelloAvailability::available);
  ASSERT_TRUE(env.chain.write_item_protected("item", "the seed"));
  EXPECT_TRUE(log.contains("windows hello: available=true, configured=true, in_use=true"));
  EXPECT_FALSE(log.contains("fallback"));
  const std::string stored = *env.file.get("item").value();
  EXPECT_TRUE(stored.starts_with("hello1:"));
  EXPECT_EQ(stored.find("the seed"), std::string::npos);
  const int before = env.hello.sign_calls();
  EXPECT_EQ(env.chain.read_item("item").value(), "the seed");
  EXPECT_EQ(env.chain.read_item("item").value(), "the seed");
  EXPECT_EQ(env.hello.sign_calls(), before + 2);
}

TEST(PresenceWrap, ReadFailures) {
  SecretEnv env;
  LogCapture log;
  env.hello.set_availability(HelloAvailability::available);
  ASSERT_TRUE(env.chain.write_item_protected("item", "v"));
  const std::string stored = *env.file.get("item").value();

  // Moved to another item: the name is bound as associated data.
  ASSERT_TRUE(env.file.put("other", stored));
  EXPECT_EQ(env.chain.read_item("other").error().code, presence_wrap::kOpenFailed);
  EXPECT_TRUE(log.contains("presence wrap: the value bound to Windows Hello was not read, code -3103 (0xfffff3e1)"));

  struct Case {
    std::string text;
    int code;
  } cases[] = {
      {"hello1:", presence_wrap::kNotCanonical},
      {"hello1:AAAA", presence_wrap::kNotCanonical},
      {"hello1:" + stored.substr(7, stored.size() - 8), presence_wrap::kNotCanonical},
      {"hello1:" + std::string(80, 'A'), presence_wrap::kOpenFailed},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(env.file.put("x", c.text));
    auto r = env.chain.read_item("x");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code, c.code) << c.text;
  }
  // Texts that do not carry the exact prefix are returned as stored.
  for (const char* plain : {"HELLO1:abc", "hello1", "plain seed", ""}) {
    ASSERT_TRUE(env.file.put("p", plain));
    EXPECT_EQ(env.chain.read_item("p").value(), plain);
  }
  // A short signature, a refused signature, a key made anew.
  env.hello.set_signature_size(63);
  EXPECT_EQ(env.chain.read_item("item").error().code, presence_wrap::kShortSignature);
  env.hello.set_signature_size(64);
  env.hello.fail_sign(hello::kUserCancelled);
  EXPECT_EQ(env.chain.read_item("item").error().code, hello::kUserCancelled);
  env.hello.fail_sign(0);
  env.hello.delete_key();
  ASSERT_TRUE(env.hello.ensure_key(true));
  EXPECT_EQ(env.chain.read_item("item").error().code, presence_wrap::kOpenFailed);
  EXPECT_EQ(*env.file.get("item").value(), stored);  // the stored text stays untouched
}

TEST(PresenceWrap, ACancelledCreationPromptStoresNothing) {
  SecretEnv env;
  LogCapture log;
  ASSERT_TRUE(env.file.put("item", "previous"));
  env.hello.set_availability(HelloAvailability::available);
  env.hello.fail_create(hello::kUserCancelled);
  EXPECT_FALSE(env.chain.write_item_protected("item", "new"));
  EXPECT_TRUE(log.contains("presence wrap: the value was not bound, code -2146893770 (0x80090036)"));
  EXPECT_EQ(env.file.get("item").value(), "previous");
}

TEST(PresenceWrap, HelloStatusFlags) {
  EXPECT_EQ(presence_wrap::fmt_hello_status(presence_wrap::hello_status(HelloAvailability::not_configured, false)),
            "windows hello: available=true, configured=false, in_use=false, fallback: the secret file without Windows "
            "Hello");
  EXPECT_TRUE(presence_wrap::hello_status(HelloAvailability::device_busy, false).available);
  EXPECT_FALSE(presence_wrap::hello_status(HelloAvailability::disabled_by_policy, false).available);
}

TEST(Keychain, ProcessWrappersAndTheStoreInterface) {
  SecretEnv env;
  keychain::install_process(&env.chain);
  EXPECT_TRUE(hooks_ffi::secret_put_item("ai.welvi.tarvik-desktop.rdl-queue-key", std::string(64, 'a')));
  EXPECT_EQ(hooks_ffi::secret_get_owned("ai.welvi.tarvik-desktop.rdl-queue-key"), std::string(64, 'a'));
  EXPECT_EQ(keychain::process_store().get("ai.welvi.tarvik-desktop.rdl-queue-key").value(), std::string(64, 'a'));
  EXPECT_TRUE(keychain::process_store().put("k", "v"));
  EXPECT_EQ(hooks_ffi::secret_get("k").value(), "v");
  EXPECT_TRUE(hooks_ffi::secret_delete("k"));
  EXPECT_EQ(hooks_ffi::secret_get("k").value(), std::nullopt);
  EXPECT_FALSE(hooks_ffi::secret_put_protected("k", "v"));
  EXPECT_FALSE(hooks_ffi::secret_put_item("k", std::string("\0", 1)));
  // A failing read is no value for the owned read.
  credentials_testing::LogCapture log;
  std::ofstream(env.path()) << "junk";
  EXPECT_EQ(hooks_ffi::secret_get_owned("ai.welvi.tarvik-desktop.rdl-queue-key"), std::nullopt);
  EXPECT_EQ(hooks_ffi::secret_get("x").error().code, -3003);
  keychain::install_process(nullptr);
}

}  // namespace
