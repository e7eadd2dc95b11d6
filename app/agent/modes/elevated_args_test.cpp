#include "app/agent/modes/elevated_args.h"

#include <gtest/gtest.h>

namespace {

using elevated_args::Runtime;
using V = std::vector<std::string>;

TEST(ElevatedArgsBuild, Lines) {
  EXPECT_EQ(elevated_args::build(cli_modes::ApplyJob{4318, {Runtime::ClaudeCode, Runtime::Cursor}}),
            (V{"--morvenet-elevated", "apply", "--port", "4318", "--runtime", "claude-code", "cursor"}));
  EXPECT_EQ(elevated_args::build(cli_modes::RemoveJob{{Runtime::GeminiCli, Runtime::CopilotCli, Runtime::CodexCli}}),
            (V{"--morvenet-elevated", "remove", "--runtime", "gemini-cli", "copilot-cli", "codex-cli"}));
}

// What the parser makes of built lines: the jobs it accepts come back unchanged; the
// builder writes what the parser refuses (codex-cli, ports out of range, repeats).
TEST(ElevatedArgsBuild, ReadBackByTheParser) {
  struct Case {
    const char* name;
    elevated_args::ElevatedRequest request;
    int kind;  // -1: accepted
  };
  const Case cases[] = {
      {"apply", cli_modes::ApplyJob{4318, {Runtime::ClaudeCode, Runtime::Cursor}}, -1},
      {"highest port", cli_modes::ApplyJob{65535, {Runtime::Cursor}}, -1},
      {"remove", cli_modes::RemoveJob{{Runtime::GeminiCli}}, -1},
      {"port below 1024", cli_modes::ApplyJob{1023, {Runtime::Cursor}}, 4},
      {"no runtime", cli_modes::RemoveJob{{}}, 5},
      {"codex-cli", cli_modes::ApplyJob{4318, {Runtime::ClaudeCode, Runtime::CodexCli}}, 6},
      {"a runtime twice", cli_modes::RemoveJob{{Runtime::Cursor, Runtime::Cursor}}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const V line = elevated_args::build(c.request);
    const auto parsed = cli_modes::parse_elevated_flag(line);
    if (c.kind >= 0) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().kind, c.kind);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(elevated_args::build(*parsed), line);
  }
}

}  // namespace
