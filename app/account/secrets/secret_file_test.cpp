#include "app/account/secrets/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "app/account/secrets/secrets_testing.h"
#include "core/device_key/crypto_util.h"

namespace {

namespace fs = std::filesystem;
using credentials_testing::LogCapture;
using credentials_testing::SecretEnv;
using secret_file::Content;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_all(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::uint64_t generation_of(const std::string& file) {
  std::uint64_t g = 0;
  for (int i = 7; i >= 0; --i) g = (g << 8) | static_cast<unsigned char>(file[6 + i]);
  return g;
}
// A file of this format with any plaintext and header generation.
std::string file_with(secret_protect::Protector& p, std::string_view plaintext, std::uint64_t generation,
                      std::uint16_t version = 1) {
  auto blob = p.protect(crypto_util::as_bytes(plaintext));
  std::string out = "MSEC";
  out.push_back(static_cast<char>(version & 0xff));
  out.push_back(static_cast<char>(version >> 8));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((generation >> (8 * i)) & 0xff));
  out.append(blob->begin(), blob->end());
  return out;
}

TEST(SecretFile, FirstStoreWritesTheHeaderWithGenerationOne) {
  SecretEnv env;
  EXPECT_EQ(env.file.get("a").value(), std::nullopt);
  ASSERT_TRUE(env.file.put("a", "one"));
  const std::string bytes = read_all(env.path());
  ASSERT_GT(bytes.size(), 14u);
  EXPECT_EQ(bytes.substr(0, 14), std::string("MSEC\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00", 14));
  struct stat st {};
  ASSERT_EQ(::stat(env.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(env.file.get("a").value(), "one");
  ASSERT_TRUE(env.file.put("b", "two"));
  ASSERT_TRUE(env.file.put("a", "uno"));
  EXPECT_EQ(generation_of(read_all(env.path())), 3u);
  auto content = env.file.read_file();
  ASSERT_TRUE(content && *content);
  EXPECT_EQ((*content)->secrets.size(), 2u);
  EXPECT_EQ((*content)->secrets.at("a"), "uno");
  EXPECT_FALSE(fs::exists(env.path("secrets.dat.tmp")));
}

TEST(SecretFile, ContentIsCompactInByteOrder) {
  Content c;
  c.generation = 7;
  secret_file::set_secret(c, "b", "2\"\n");
  secret_file::set_secret(c, "a", "0");
  secret_file::set_secret(c, "a", "1");
  EXPECT_EQ(secret_file::serialize_content(c).value(), R"({"generation":7,"secrets":{"a":"1","b":"2\"\n"}})");
  auto back = secret_file::deserialize_content(secret_file::serialize_content(c).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->generation, 7u);
  EXPECT_EQ(back->secrets.at("b"), "2\"\n");
  secret_file::set_secret(c, "x", "\xff");
  EXPECT_FALSE(secret_file::serialize_content(c));
}

TEST(SecretFile, DeletingAnAbsentNameWritesNothing) {
  SecretEnv env;
  ASSERT_TRUE(env.file.put("a", "1"));
  const std::string before = read_all(env.path());
  EXPECT_TRUE(env.file.remove("missing"));
  EXPECT_EQ(read_all(env.path()), before);
  EXPECT_TRUE(env.file.remove("a"));
  EXPECT_EQ(generation_of(read_all(env.path())), 2u);
  EXPECT_EQ(env.file.get("a").value(), std::nullopt);
  // Without a file, a delete succeeds without making one.
  SecretEnv empty;
  EXPECT_TRUE(empty.file.remove("x"));
  EXPECT_FALSE(fs::exists(empty.path()));
}

TEST(SecretFile, HeaderAndContentFailures) {
  SecretEnv env;
  LogCapture log;
  struct Case {
    std::string bytes;
    int code;
    std::string text;
  } cases[] = {
      {std::string("MSEC\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00", 14), -3003, "not a secret file of this format (too short)"},
      {"MSEX" + std::string(20, '\0'), -3003, "not a secret file of this format (magic)"},
      {file_with(env.protector, R"({"generation":1,"secrets":{}})", 1, 2), -3003,
       "not a secret file of this format (format version)"},
      {file_with(env.protector, R"({"generation":2,"secrets":{}})", 1), -3003,
       "not a secret file of this format (the generation does not match the protected part)"},
      {file_with(env.protector, R"({"generation":1,"secrets":{},"extra":"x"})", 1), -3005,
       "the unprotected part is not the expected content"},
      {"MSEC\x01" + std::string(1, '\0') + std::string(8, '\0') + std::string(60, 'x'), -3004,
       "unprotect failed (status 0x80090005)"},
      {std::string(1'048'577, 'M'), -3007, "beyond the size limit of the secret file"},
  };
  for (const auto& c : cases) {
    write_all(env.path(), c.bytes);
    auto r = env.file.get("a");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code, c.code) << c.text;
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_TRUE(log.contains("secret file: read failed, code " + std::to_string(c.code) + ": " + c.text)) << c.text;
  }
}

TEST(SecretFile, AFileOfAnotherUserIsLostAndReplacedByTheNextWrite) {
  SecretEnv env;
  LogCapture log;
  secret_protect::MasterKeyProtector other(env.tmp.path() / "other-keys", static_cast<std::uint32_t>(::geteuid()));
  const std::string foreign = file_with(other, R"({"generation":41,"secrets":{"old":"v"}})", 41);
  write_all(env.path(), foreign);
  auto r = env.file.get("old");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -3009);
  EXPECT_EQ(r.error().text, "the key of the file is lost (status 0x80090016), the next write replaces it");
  EXPECT_EQ(env.file.get("old").error().code, -3009);  // until the next write

  ASSERT_TRUE(env.file.put("new", "n"));
  EXPECT_EQ(read_all(env.path("secrets.dat.lost")), foreign);
  EXPECT_TRUE(log.contains(
      "secret file: the key of the file is lost, keeping it as secrets.dat.lost and replacing it (generation 41)"));
  EXPECT_EQ(generation_of(read_all(env.path())), 42u);
  auto content = env.file.read_file();
  ASSERT_TRUE(content && *content);
  EXPECT_EQ((*content)->secrets.size(), 1u);
  EXPECT_EQ((*content)->secrets.at("new"), "n");
}

TEST(SecretFile, ACorruptFileIsSetAsideByTheNextWrite) {
  SecretEnv env;
  LogCapture log;
  write_all(env.path(), "MSEC garbage");
  EXPECT_EQ(env.file.get("a").error().code, -3003);
  ASSERT_TRUE(env.file.put("a", "1"));
  EXPECT_EQ(read_all(env.path("secrets.dat.corrupt")), "MSEC garbage");
  EXPECT_EQ(env.file.get("a").value(), "1");
  EXPECT_EQ(generation_of(read_all(env.path())), 1u);
  bool logged = false;
  for (const auto& e : log.sink().entries())
    logged |= e.level == logging::Level::Error &&
              e.line.find("secret file: the file is corrupt (code -3003: not a secret file of this format (too short)), "
                          "keeping it as secrets.dat.corrupt and starting a new one") != std::string::npos;
  EXPECT_TRUE(logged);

  // A file with a readable header continues its generation.
  write_all(env.path(), file_with(env.protector, R"({"generation":9,"secrets":{},"x":"y"})", 9));
  ASSERT_TRUE(env.file.remove("a"));
  EXPECT_EQ(generation_of(read_all(env.path())), 10u);
}

TEST(SecretFile, RefusedWritesLeaveTheFileAlone) {
  SecretEnv env;
  LogCapture log;
  ASSERT_TRUE(env.file.put("a", "1"));
  const std::string before = read_all(env.path());

  auto nul = env.file.put("a", std::string("x\0y", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, -1);
  EXPECT_EQ(nul.error().text, "a name or value with a NUL character");
  EXPECT_EQ(env.file.put_code(std::string("n\0", 2), "v"), -1);
  EXPECT_FALSE(log.contains("store failed"));

  auto big = env.file.put("big", std::string(1'048'576, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, -3007);
  EXPECT_TRUE(log.contains("secret file: store failed, code -3007: beyond the size limit of the secret file"));
  EXPECT_EQ(read_all(env.path()), before);

  auto bad_utf8 = env.file.put("b", "\xff");
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().code, -3005);
  EXPECT_EQ(read_all(env.path()), before);
}

TEST(SecretFile, GenerationExhausted) {
  SecretEnv env;
  write_all(env.path(), file_with(env.protector, R"({"generation":18446744073709551615,"secrets":{}})", UINT64_MAX));
  EXPECT_EQ(env.file.get("x").value(), std::nullopt);
  EXPECT_EQ(env.file.put_code("x", "1"), -3008);
}

class FailingProtector final : public secret_protect::Protector {
 public:
  secret_protect::ProtectResult protect(std::span<const std::uint8_t>) override {
    return std::unexpected(secret_protect::kFail);
  }
  secret_protect::ProtectResult unprotect(std::span<const std::uint8_t>) override {
    return std::unexpected(secret_protect::kAccessDenied);
  }
};

TEST(SecretFile, ProtectAndIoFailures) {
  SecretEnv env;
  ASSERT_TRUE(env.file.put("a", "1"));
  const std::string before = read_all(env.path());
  FailingProtector failing;
  secret_file::SecretFile file({[&] { return std::optional<fs::path>(env.state); }, &failing, &env.sleeper});
  EXPECT_EQ(file.get("a").error().code, -3004);
  // An unprotect refused for access is not corruption: the file is kept, the write fails.
  EXPECT_EQ(file.put_code("a", "2"), -3004);
  EXPECT_EQ(read_all(env.path()), before);
  EXPECT_FALSE(fs::exists(env.path("secrets.dat.corrupt")));

  SecretEnv fresh;
  secret_file::SecretFile no_protect({[&] { return std::optional<fs::path>(fresh.state); }, &failing, &fresh.sleeper});
  auto r = no_protect.put("a", "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -3006);
  EXPECT_EQ(r.error().text, "protect failed (status 0x80004005)");
  EXPECT_FALSE(fs::exists(fresh.path()));

  secret_file::SecretFile no_dir({[] { return std::optional<fs::path>(); }, &failing, &fresh.sleeper});
  EXPECT_EQ(no_dir.get("a").error().code, -3001);
  EXPECT_EQ(no_dir.get("a").error().text, "no state folder");

  // A symbolic link in place of the file is not followed.
  SecretEnv linked;
  fs::create_symlink(env.path(), linked.path());
  auto via_link = linked.file.get("a");
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error().code, -3002);
  EXPECT_EQ(via_link.error().text, "I/O other error");

  // A missing state folder is an I/O error with its system error on read...
  SecretEnv gone;
  fs::remove_all(gone.state);
  EXPECT_EQ(gone.file.get("a").value(), std::nullopt);
  // ... and the write makes it, owner-only.
  ASSERT_TRUE(gone.file.put("a", "1"));
  struct stat st {};
  ASSERT_EQ(::stat(gone.state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SecretFile, IoTexts) {
  platform::Error e;
  e.kind = platform::ErrorKind::os;
  e.os_code = ENOENT;
  EXPECT_EQ(secret_file::io_text(e), "I/O entity not found (os error 2)");
  e.os_code = EACCES;
  EXPECT_EQ(secret_file::io_text(e), "I/O permission denied (os error 13)");
  secret_file::Failure f{-3002, "I/O entity not found (os error 2)", {}, {}};
  EXPECT_EQ(secret_file::display(f), "code -3002: I/O entity not found (os error 2)");
}

}  // namespace

#include "platform/linux/test_support.h"

namespace {

TEST(SecretFile, AFileWrittenByAnotherUserReadsAsALostKey) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as uid 65534";
  credentials_testing::TempFolder tmp;
  const fs::path other_home = tmp.path() / "other";
  fs::create_directories(other_home);
  ASSERT_EQ(::chown(other_home.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  // The other user stores a value with its own master key, in its own state folder.
  const std::string problem = platform::testing::run_as_user(65534, [&]() -> std::string {
    ::setenv("HOME", other_home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (other_home / "data").c_str(), 1);
    const fs::path state = other_home / "state";
    secret_file::SecretFile file({[&] { return std::optional<fs::path>(state); }, nullptr, nullptr});
    if (auto r = file.put("k", "theirs"); !r) return "put failed: " + r.error().text;
    if (file.get("k").value_or(std::nullopt) != "theirs") return "read back failed";
    return "";
  });
  ASSERT_EQ(problem, "");
  const std::string theirs = read_all(other_home / "state" / "secrets.dat");
  ASSERT_GT(theirs.size(), 14u);

  // Copied beside this user's own master key, it does not open.
  platform::testing::ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "mine").string());
  const fs::path state = tmp.path() / "state";
  fs::create_directories(state);
  write_all(state / "secrets.dat", theirs);
  secret_file::SecretFile file({[&] { return std::optional<fs::path>(state); }, nullptr, nullptr});
  ASSERT_TRUE(file.put("mine", "m"));  // creates this user's key
  write_all(state / "secrets.dat", theirs);
  auto r = file.get("k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -3009);
  ASSERT_TRUE(file.put("mine", "m"));
  EXPECT_EQ(read_all(state / "secrets.dat.lost"), theirs);
  EXPECT_EQ(file.get("mine").value(), "m");
}

}  // namespace

namespace {

// The names in the state folder that begin with "secrets.dat.unreadable-".
std::vector<std::string> set_aside_names(const SecretEnv& env) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(env.state))
    if (e.path().filename().string().starts_with("secrets.dat.unreadable-")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be read is kept under a new name when asked (never over an earlier
// one); a file that reads, or none, is left as it is.
TEST(SecretFile, AnUnreadableFileIsSetAsideOnlyWhenAsked) {
  SecretEnv env;
  LogCapture log;
  EXPECT_EQ(env.file.set_aside_unreadable().value(), std::nullopt);  // no file
  ASSERT_TRUE(env.file.put("a", "1"));
  EXPECT_EQ(env.file.set_aside_unreadable().value(), std::nullopt);  // it reads
  EXPECT_EQ(env.file.get("a").value(), "1");

  std::vector<std::string> damaged;
  for (int round = 0; round < 2; ++round) {
    std::string bytes = read_all(env.path());
    bytes[bytes.size() - 3] ^= 0x01;  // one damaged byte of the protected part
    write_all(env.path(), bytes);
    damaged.push_back(bytes);
    ASSERT_FALSE(env.file.get("a"));
    auto aside = env.file.set_aside_unreadable();
    ASSERT_TRUE(aside && *aside);
    EXPECT_FALSE(fs::exists(env.path()));
    EXPECT_EQ(read_all(**aside), bytes);
    EXPECT_TRUE(log.contains("secret file: " + env.path().string() + " could not be read (code -300"));
    EXPECT_TRUE(log.contains("); kept as " + **aside + ", a new one is started"));
    // The store starts empty.
    EXPECT_EQ(env.file.get("a").value(), std::nullopt);
    ASSERT_TRUE(env.file.put("a", "2"));
  }
  // Both are kept (the second within the same second under a name of its own).
  const auto names = set_aside_names(env);
  ASSERT_EQ(names.size(), 2u);
  std::set<std::string> kept;
  for (const auto& n : names) kept.insert(read_all(env.state / n));
  EXPECT_EQ(kept, (std::set<std::string>(damaged.begin(), damaged.end())));
  EXPECT_EQ(env.file.get("a").value(), "2");
}

TEST(SecretFile, AFileThatCannotBeSetAsideIsAFailure) {
  SecretEnv env;
  fs::create_directory(env.path());  // neither read nor linked
  auto aside = env.file.set_aside_unreadable();
  ASSERT_FALSE(aside);
  EXPECT_EQ(aside.error().code, -3002);
  EXPECT_TRUE(aside.error().text.starts_with(env.path().string() + ": I/O ")) << aside.error().text;
  EXPECT_TRUE(fs::is_directory(env.path()));
  EXPECT_TRUE(set_aside_names(env).empty());
}

}  // namespace
