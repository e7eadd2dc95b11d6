// The version probe on fake commands (shell scripts) and what a capture document makes
// of its text.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/capture/capture.h"
#include "cli/capture/capture_proxy.h"
#include "cli/proxy/proxy_testing.h"

namespace capture {
namespace {

namespace fs = std::filesystem;

class VersionProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("capture-probe-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A command whose answer to --version is `body`.
  std::string command(const std::string& body) {
    const fs::path path = dir_ / "tool";
    proxy::testing::write_text(path, "#!/bin/sh\n[ \"$1\" = --version ] || exit 2\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  fs::path dir_;
};

TEST_F(VersionProbe, StandardOutputThenALineFeedThenStandardError) {
  struct Case {
    const char* what;
    std::string body;
    std::string text;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      // Standard error ends first, standard output a moment later: the order stays.
      {"both streams", "echo 9.9 >&2\nexec 2>&-\n/bin/sleep 0.3\necho 1.2.3", "1.2.3\n\n9.9\n", "1.2.3"},
      {"standard error only", "echo 'tool 4.5.6' >&2", "\ntool 4.5.6\n", "4.5.6"},
      {"nothing", "exit 0", "\n", std::nullopt},
      {"not UTF-8", "printf 'v\\377\\376 1.4.0\\n'", "v\xEF\xBF\xBD\xEF\xBF\xBD 1.4.0\n\n", "1.4.0"},
      {"the arguments", "echo \"$#:$1\"", "1:--version\n\n", std::nullopt},
      {"the shim marker", "echo \"$MORVENET_SHIM_ACTIVE.0.0\"", "1.0.0\n\n", "1.0.0"},
  };
  for (const auto& c : cases) {
    const std::string text = probe_version(command(c.body));
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(new_document(text, "linux x86_64", "2026-01-01").agent_version, c.version) << c.what;
  }
  EXPECT_EQ(probe_version((dir_ / "missing").string()), "");
}

TEST_F(VersionProbe, KeepsAtMostSixtyFourKibibytesOfAStream) {
  const std::string text = probe_version(command("head -c 100000 /dev/zero | tr '\\0' a\necho 2.0.0 >&2"));
  EXPECT_TRUE(text == std::string(65536, 'a') + "\n2.0.0\n") << text.size() << " bytes, ending " << text.substr(65530);
}

}  // namespace
}  // namespace capture
