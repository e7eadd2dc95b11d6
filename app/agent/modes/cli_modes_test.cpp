#include "app/agent/modes/cli_modes.h"

#include <gtest/gtest.h>

namespace cli_modes {
namespace {

using V = std::vector<std::string>;

int elevated_kind(const V& args) {
  auto r = parse_elevated_flag(args);
  return r ? -1 : r.error().kind;
}

TEST(ElevatedFlag, Kinds) {
  struct Case {
    V args;
    int kind;  // -1: accepted
  };
  const Case cases[] = {
      {{"--morvenet-elevated"}, 2},
      {{"--morvenet-elevated", "update"}, 2},
      {{"--morvenet-elevated", "apply", "--port", "0800", "--runtime", "cursor"}, 4},
      {{"--morvenet-elevated", "apply", "--port", "1023", "--runtime", "cursor"}, 4},
      {{"--morvenet-elevated", "apply", "--port", "65536", "--runtime", "cursor"}, 4},
      {{"--morvenet-elevated", "apply", "--port", "+4318", "--runtime", "cursor"}, 4},
      {{"--morvenet-elevated", "apply", "--port", "4318"}, 3},
      {{"--morvenet-elevated", "apply", "--port", "4318", "--runtimes", "cursor"}, 3},
      {{"--morvenet-elevated", "apply", "--prt", "4318", "--runtime", "cursor"}, 3},
      {{"--morvenet-elevated", "apply", "--port", "4318", "--runtime"}, 5},
      {{"--morvenet-elevated", "remove"}, 3},
      {{"--morvenet-elevated", "remove", "--port"}, 3},
      {{"--morvenet-elevated", "remove", "--runtime"}, 5},
      {{"--morvenet-elevated", "remove", "--runtime", "codex-cli"}, 6},
      {{"--morvenet-elevated", "remove", "--runtime", "Cursor"}, 6},
      {{"--morvenet-elevated", "remove", "--runtime", "cursor", "cursor"}, 7},
      {{"--morvenet-elevated", "remove", "--runtime", "cursor", std::string("\xff")}, 1},
      {{"--MORVENET-ELEVATED", "remove", "--runtime", "cursor"}, 0},
      {{"--morvenet-elevated", "apply", "--port", "65535", "--runtime", "claude-code", "cursor"}, -1},
      {{"--morvenet-elevated", "remove", "--runtime", "gemini-cli", "copilot-cli"}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(elevated_kind(c.args), c.kind) << ::testing::PrintToString(c.args);
}

TEST(ElevatedFlag, AcceptedJobs) {
  auto apply = parse_elevated_flag(V{"--morvenet-elevated", "apply", "--port", "4318", "--runtime", "claude-code", "cursor"});
  ASSERT_TRUE(apply);
  const auto& a = std::get<ApplyJob>(*apply);
  EXPECT_EQ(a.port, 4318);
  EXPECT_EQ(a.runtimes, (std::vector{elevated_args::Runtime::ClaudeCode, elevated_args::Runtime::Cursor}));
  auto remove = parse_elevated_flag(V{"--morvenet-elevated", "remove", "--runtime", "copilot-cli"});
  ASSERT_TRUE(remove);
  EXPECT_EQ(std::get<RemoveJob>(*remove).runtimes, std::vector{elevated_args::Runtime::CopilotCli});
}

TEST(UninstallCleanupFlag, OperandRules) {
  auto ok = parse_uninstall_cleanup_flag(V{"--morvenet-uninstall-cleanup", "C:\\Program Files\\Tarvik\\/"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "C:\\Program Files\\Tarvik");
  EXPECT_EQ(*parse_uninstall_cleanup_flag(V{"--morvenet-uninstall-cleanup", "d:/apps/x"}), "d:/apps/x");
  struct Case {
    V args;
    int kind;
  };
  const Case cases[] = {
      {{"--morvenet-uninstall-cleanup"}, 2},
      {{"--morvenet-uninstall-cleanup", "C:\\a", "C:\\b"}, 3},
      {{"--morvenet-uninstall-cleanup", "C:\\"}, 4},
      {{"--morvenet-uninstall-cleanup", "C:\\\\/"}, 4},
      {{"--morvenet-uninstall-cleanup", "\\\\server\\share\\x"}, 4},
      {{"--morvenet-uninstall-cleanup", "relative\\x"}, 4},
      {{"--morvenet-uninstall-cleanup", "C:\\a\\..\\b"}, 4},
      {{"--morvenet-uninstall-cleanup", "/opt/tarvik"}, 4},
      {{"--morvenet-uninstall-cleanup", std::string("C:\\a\xc3")}, 1},
      {{"--morvenet-elevated", "C:\\a"}, 0},
  };
  for (const Case& c : cases) {
    auto r = parse_uninstall_cleanup_flag(c.args);
    ASSERT_FALSE(r) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error().kind, c.kind) << ::testing::PrintToString(c.args);
  }
}

TEST(MachineRegistrationFlag, ExactlyOneFlag) {
  EXPECT_EQ(*parse_machine_registration_flag(V{"--morvenet-machine-register"}), MachineRegistration::Register);
  EXPECT_EQ(*parse_machine_registration_flag(V{"--morvenet-machine-unregister"}), MachineRegistration::Unregister);
  EXPECT_EQ(parse_machine_registration_flag(V{"--morvenet-machine-register", "x"}).error().kind, 2);
  EXPECT_EQ(parse_machine_registration_flag(V{"--morvenet-machine-registered"}).error().kind, 0);
  EXPECT_EQ(parse_machine_registration_flag(V{}).error().kind, 0);
  EXPECT_EQ(parse_machine_registration_flag(V{"--morvenet-machine-register", "\xfe"}).error().kind, 1);
}

TEST(ModeOf, ExactEntryOne) {
  EXPECT_EQ(mode_of(V{"prog", "--morvenet-elevated"}), Mode::Elevated);
  EXPECT_EQ(mode_of(V{"prog", "--morvenet-uninstall-cleanup", "x"}), Mode::UninstallCleanup);
  EXPECT_EQ(mode_of(V{"prog", "--morvenet-machine-unregister"}), Mode::MachineRegistration);
  EXPECT_EQ(mode_of(V{"prog", "--Morvenet-Elevated"}), Mode::None);
  EXPECT_EQ(mode_of(V{"prog", "--morvenet-elevated="}), Mode::None);
  EXPECT_EQ(mode_of(V{"prog"}), Mode::None);
  EXPECT_EQ(mode_of(V{"prog", "x", "--morvenet-elevated"}), Mode::None);
}

}  // namespace
}  // namespace cli_modes
