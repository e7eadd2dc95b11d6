#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/linux/test_support.h"

namespace platform::windows::registry {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

constexpr Hive kUser = Hive::current_user;
constexpr Hive kMachine = Hive::local_machine;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { set_root(dir_.path()); }
  void TearDown() override { set_root(std::nullopt); }
  // Forgets the parsed trees, so the next read comes from the files.
  void reread() { set_root(dir_.path()); }
  TempDir dir_;
};

template <class R>
auto ok(R&& r) {
  EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().message);
  return std::move(*r);
}

TEST_F(Registry, MissingKeysAndValuesAreOrdinaryResults) {
  for (Hive h : {kUser, kMachine}) {
    EXPECT_EQ(ok(get_string_value(h, "Software\\Nothing")), std::nullopt);
    EXPECT_TRUE(ok(list_string_values(h, "Software\\Nothing")).empty());
    EXPECT_TRUE(ok(list_subkeys(h, "Software\\Nothing")).empty());
    EXPECT_EQ(ok(open_key(h, "Software\\Nothing", Access::read)), std::nullopt);
    EXPECT_TRUE(delete_tree(h, "Software\\Nothing").has_value());
  }
  EXPECT_EQ(ok(get_binary_value("Software\\Nothing", "v")), std::nullopt);
  EXPECT_TRUE(delete_value("Software\\Nothing", "v").has_value());
  // Nothing was there to delete: no hive file was written.
  EXPECT_FALSE(fs::exists(dir_.path() / "hkcu.json"));

  ASSERT_TRUE(set_string_value(kUser, "Software\\Tarvik", "present", "x"));
  EXPECT_EQ(ok(get_string_value(kUser, "Software\\Tarvik")), std::nullopt);  // no default value
  EXPECT_TRUE(delete_value("Software\\Tarvik", "absent").has_value());
  EXPECT_EQ(ok(get_binary_value("Software\\Tarvik", "absent")), std::nullopt);
}

TEST_F(Registry, KeyAndValueNamesMatchWithoutCaseAndKeepTheirCase) {
  ASSERT_TRUE(set_string_value(kUser, "Software\\Classes\\Morvenet", std::nullopt, "URL:Morvenet"));
  ASSERT_TRUE(set_string_value(kUser, "SOFTWARE\\classes\\MORVENET", "URL Protocol", ""));
  ASSERT_TRUE(set_string_value(kUser, "software\\CLASSES\\morvenet", "url protocol", "yes"));
  EXPECT_EQ(ok(get_string_value(kUser, "sOfTwArE\\Classes\\morVENET")), "URL:Morvenet");
  EXPECT_EQ(ok(list_subkeys(kUser, "software\\classes")), std::vector<std::string>{"Morvenet"});
  EXPECT_EQ(ok(list_subkeys(kUser, "")), std::vector<std::string>{"Software"});
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ok(list_string_values(kUser, "Software\\Classes\\Morvenet")),
            (Pairs{{"", "URL:Morvenet"}, {"URL Protocol", "yes"}}));
  auto key = ok(open_key(kUser, "SOFTWARE\\CLASSES\\MORVENET", Access::read));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->path, "Software\\Classes\\Morvenet");
  // Non-ASCII letters fold too; sub-keys come in case-insensitive order.
  ASSERT_TRUE(create_key(kUser, "Software\\Ärger"));
  ASSERT_TRUE(create_key(kUser, "Software\\beta"));
  ASSERT_TRUE(create_key(kUser, "Software\\Alpha"));
  EXPECT_TRUE(ok(open_key(kUser, "software\\ärger", Access::read)).has_value());
  EXPECT_EQ(ok(list_subkeys(kUser, "Software")), (std::vector<std::string>{"Alpha", "beta", "Classes", "Ärger"}));
  // Empty steps of a path are ignored.
  EXPECT_EQ(ok(get_string_value(kUser, "\\Software\\\\Classes\\Morvenet\\")), "URL:Morvenet");
}

TEST_F(Registry, StringListingSkipsOtherTypesAndOversizedValues) {
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";
  ASSERT_TRUE(set_string_value(kMachine, key, "DisplayName", "App"));
  ASSERT_TRUE(set_value(kMachine, key, "InstallLocation", Value::expand_sz("%ProgramFiles%\\App")));
  ASSERT_TRUE(set_value(kMachine, key, "EstimatedSize", Value::dword_value(1234)));
  ASSERT_TRUE(set_value(kMachine, key, "Tags", Value::multi_sz({"a", "b"})));
  ASSERT_TRUE(set_value(kMachine, key, "Blob", Value::binary({1, 2, 3})));
  ASSERT_TRUE(set_string_value(kMachine, key, "Big", std::string(32'768, 'x')));     // 65,538 bytes
  ASSERT_TRUE(set_string_value(kMachine, key, "Fits", std::string(32'767, 'y')));    // 65,536 bytes
  ASSERT_TRUE(set_string_value(kMachine, key, std::string(16'384, 'n'), "long name"));
  ASSERT_TRUE(set_string_value(kMachine, key, std::string(16'383, 'm'), "longest name"));
  ASSERT_TRUE(set_string_value(kMachine, key, "Publisher", std::string("Acme\0hidden", 11)));
  reread();
  const auto listed = ok(list_string_values(kMachine, key));
  std::vector<std::string> names;
  for (const auto& [n, t] : listed) names.push_back(n.size() > 20 ? "<" + std::to_string(n.size()) + ">" : n);
  EXPECT_EQ(names, (std::vector<std::string>{"DisplayName", "Fits", "<16383>", "Publisher"}));
  EXPECT_EQ(listed.back().second, "Acme");  // up to the first NUL
  // The typed values come back as written.
  EXPECT_EQ(ok(get_value(kMachine, key, "EstimatedSize")), Value::dword_value(1234));
  EXPECT_EQ(ok(get_value(kMachine, key, "Tags")), Value::multi_sz({"a", "b"}));
  EXPECT_EQ(ok(get_value(kMachine, key, "InstallLocation")), Value::expand_sz("%ProgramFiles%\\App"));
}

TEST_F(Registry, DefaultValueSizeLimitAndType) {
  struct Case {
    std::string text;
    bool readable;
  };
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string astral_fits;
  for (int i = 0; i < 16'383; ++i) astral_fits += astral;  // 32,766 units + NUL = 65,534 bytes
  const Case cases[] = {
      {std::string(32'767, 'a'), true},   // exactly 65,536 bytes with the NUL
      {std::string(32'768, 'a'), false},  // 65,538 bytes
      {astral_fits, true},
      {astral_fits + astral, false},      // 65,538 bytes
      {"", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_string_value(kUser, "Software\\Sized", std::nullopt, c.text));
    auto r = get_string_value(kUser, "Software\\Sized");
    if (c.readable) {
      ASSERT_TRUE(r.has_value()) << c.text.size();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text.size();
      EXPECT_EQ(r.error().message, "more data is available");
    }
  }
  // A default value of another type is an error for the text reader, none for the binary one.
  ASSERT_TRUE(set_value(kUser, "Software\\Typed", std::nullopt, Value::dword_value(7)));
  auto r = get_string_value(kUser, "Software\\Typed");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "the value is not of the requested type");
  ASSERT_TRUE(set_value(kUser, "Software\\Typed", std::nullopt, Value::expand_sz("%TEMP%")));
  EXPECT_FALSE(get_string_value(kUser, "Software\\Typed").has_value());
  EXPECT_EQ(ok(get_binary_value("Software\\Typed", "")), std::nullopt);
}

TEST_F(Registry, BinaryValuesAreReadUpToTheirLimitInTheUsersHiveOnly) {
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  ASSERT_TRUE(set_value(kUser, key, "Morvenet", Value::binary(std::vector<std::uint8_t>(65'536, 2))));
  EXPECT_EQ(ok(get_binary_value(key, "morvenet"))->size(), 65'536u);
  ASSERT_TRUE(set_value(kUser, key, "Morvenet", Value::binary(std::vector<std::uint8_t>(65'537, 2))));
  auto big = get_binary_value(key, "Morvenet");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "more data is available");
  ASSERT_TRUE(set_string_value(kUser, key, "Text", "t"));
  EXPECT_EQ(ok(get_binary_value(key, "Text")), std::nullopt);
  // The same value in the machine hive is not what the binary reader reads.
  ASSERT_TRUE(set_value(kMachine, key, "Other", Value::binary({9})));
  EXPECT_EQ(ok(get_binary_value(key, "Other")), std::nullopt);
}

TEST_F(Registry, SubkeyNamesLongerThan255UnitsAreSkipped) {
  ASSERT_TRUE(create_key(kUser, "Software\\" + std::string(255, 'k')));
  ASSERT_TRUE(create_key(kUser, "Software\\" + std::string(256, 'l')));
  ASSERT_TRUE(create_key(kUser, "Software\\short"));
  const auto names = ok(list_subkeys(kUser, "Software"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], std::string(255, 'k'));
  EXPECT_EQ(names[1], "short");
}

TEST_F(Registry, DeletingValuesAndTrees) {
  ASSERT_TRUE(set_string_value(kUser, "Software\\Tarvik\\Sub\\Deeper", "v", "1"));
  ASSERT_TRUE(set_string_value(kUser, "Software\\Tarvik", "Keep", "k"));
  ASSERT_TRUE(set_string_value(kUser, "Software\\Tarvik", "Gone", "g"));
  ASSERT_TRUE(delete_value("software\\tarvik", "GONE"));
  ASSERT_TRUE(delete_value("software\\tarvik", "GONE"));  // already gone
  EXPECT_EQ(ok(list_string_values(kUser, "Software\\Tarvik")).size(), 1u);
  ASSERT_TRUE(delete_tree(kUser, "SOFTWARE\\TARVIK\\SUB"));
  ASSERT_TRUE(delete_tree(kUser, "SOFTWARE\\TARVIK\\SUB"));
  EXPECT_EQ(ok(open_key(kUser, "Software\\Tarvik\\Sub\\Deeper", Access::read)), std::nullopt);
  EXPECT_TRUE(ok(list_subkeys(kUser, "Software\\Tarvik")).empty());
  EXPECT_EQ(ok(list_string_values(kUser, "Software\\Tarvik")).size(), 1u);
  auto root = delete_tree(kUser, "\\");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().kind, ErrorKind::invalid_input);
}

TEST_F(Registry, HiveFilesAreOwnerOnlyForTheUserAndReadableForTheMachine) {
  ASSERT_TRUE(set_string_value(kUser, "Environment", "Path", "/opt/bin"));
  ASSERT_TRUE(set_string_value(kMachine, "Software\\Tarvik", "x", "y"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "hkcu.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir_.path() / "hklm.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(dir_.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(dir_.path() / "hkcu.json.tmp"));
  EXPECT_EQ(hive_file(kUser), dir_.path() / "hkcu.json");
  // What was written is read back from the file.
  reread();
  EXPECT_EQ(ok(list_string_values(kUser, "ENVIRONMENT")),
            (std::vector<std::pair<std::string, std::string>>{{"Path", "/opt/bin"}}));
}

TEST_F(Registry, SettingAValueAsItIsWritesNothing) {
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat((dir_.path() / "hkcu.json").c_str(), &st), 0);
    return st.st_ino;
  };
  ASSERT_TRUE(set_string_value(kUser, "Software\\Tarvik", "x", "y"));
  const auto first = inode();
  ASSERT_TRUE(set_string_value(kUser, "SOFTWARE\\tarvik", "X", "y"));
  EXPECT_EQ(inode(), first);
  // Another text, another type, another value or key: the hive is written.
  ASSERT_TRUE(set_string_value(kUser, "Software\\Tarvik", "x", "z"));
  const auto second = inode();
  EXPECT_NE(second, first);
  ASSERT_TRUE(set_value(kUser, "Software\\Tarvik", "x", Value::expand_sz("z")));
  EXPECT_NE(inode(), second);
  ASSERT_TRUE(set_string_value(kUser, "Software\\Tarvik\\Sub", "x", "z"));
  reread();
  EXPECT_EQ(ok(get_value(kUser, "Software\\Tarvik", "x")), Value::expand_sz("z"));
  EXPECT_EQ(ok(list_string_values(kUser, "Software\\Tarvik\\Sub")),
            (std::vector<std::pair<std::string, std::string>>{{"x", "z"}}));
}

TEST_F(Registry, UnsafeOrDamagedHiveFilesAreRefused) {
  ASSERT_TRUE(set_string_value(kUser, "Software\\Tarvik", "x", "y"));
  const fs::path file = dir_.path() / "hkcu.json";
  ASSERT_EQ(::chmod(file.c_str(), 0620), 0);
  reread();
  EXPECT_FALSE(get_string_value(kUser, "Software\\Tarvik").has_value());
  EXPECT_FALSE(set_string_value(kUser, "Software\\Tarvik", "x", "z").has_value());
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  for (const char* text : {"{", "[]", R"({"format":"other","keys":[]})",
                           R"({"format":"tarvik-registry/1","keys":[{"path":"A","values":[{"name":"v","type":"REG_QWORD","data":1}]}]})",
                           R"({"format":"tarvik-registry/1","keys":[{"path":"A","values":[{"name":"v","type":"REG_SZ","data":"1"},{"name":"V","type":"REG_SZ","data":"2"}]}]})"}) {
    {
      std::ofstream out(file, std::ios::trunc);
      out << text;
    }
    reread();
    auto r = list_subkeys(kUser, "");
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);
  }
  fs::remove(file);
  fs::create_symlink(dir_.path() / "elsewhere.json", file);
  reread();
  auto r = list_subkeys(kUser, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().reparse_point);
}

TEST_F(Registry, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kChildren = 4;
  constexpr int kEach = 25;
  std::vector<pid_t> kids;
  std::fflush(nullptr);
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "c" + std::to_string(c) + "-" + std::to_string(i);
        if (!set_value(kUser, "Software\\Race", name, Value::dword_value(static_cast<std::uint32_t>(i)))) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  reread();
  int found = 0;
  for (int c = 0; c < kChildren; ++c)
    for (int i = 0; i < kEach; ++i)
      if (ok(get_value(kUser, "Software\\Race", "c" + std::to_string(c) + "-" + std::to_string(i)))) ++found;
  EXPECT_EQ(found, kChildren * kEach);
}

TEST_F(Registry, OtherUsersReadTheMachineHiveButMayNotOpenItForWriting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(set_string_value(kMachine, "Software\\Tarvik", std::nullopt, "machine"));
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string problem = platform::testing::run_as_user(65534, [] {
    auto v = get_string_value(Hive::local_machine, "Software\\Tarvik");
    if (!v || *v != std::optional<std::string>("machine")) return std::string("machine hive not readable");
    if (!open_key(Hive::local_machine, "Software\\Tarvik", Access::read)) return std::string("read open failed");
    auto w = open_key(Hive::local_machine, "Software\\Tarvik", Access::write);
    if (w) return std::string("write open allowed");
    if (w.error().os_code != EACCES) return "unexpected error: " + w.error().message;
    if (set_string_value(Hive::local_machine, "Software\\Tarvik", "x", "y")) return std::string("write allowed");
    return std::string();
  });
  EXPECT_EQ(problem, "");
}

TEST(RegistryTexts, LimitsOfTextsAndNames) {
  EXPECT_EQ(predefined_key(Hive::current_user), 0x80000001u);
  EXPECT_EQ(predefined_key(Hive::local_machine), 0x80000002u);
  EXPECT_EQ(data_size(Value::sz("ab")), 6u);
  EXPECT_EQ(data_size(Value::multi_sz({"a", "bc"})), 12u);
  EXPECT_EQ(data_size(Value::sz("\xC3\xA9\xF0\x9F\x98\x80")), 8u);  // é (1 unit) + emoji (2) + NUL
  EXPECT_EQ(type_name(ValueType::expand_sz), "REG_EXPAND_SZ");
}

}  // namespace
}  // namespace platform::windows::registry
