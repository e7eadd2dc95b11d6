// Loading the windowed shell's module: never without a display, and a module that cannot
// serve is an error that names why, never a crash.
#include "app/agent/desktop/windowed_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets the display variables for the life of the value and restores them after.
class Session {
 public:
  Session(const char* display, const char* headless) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "TARVIK_HEADLESS"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    ::unsetenv("WAYLAND_DISPLAY");
    set("DISPLAY", display);
    set("TARVIK_HEADLESS", headless);
  }
  ~Session() {
    for (const auto& [name, value] : saved_) set(name, value ? value->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(WindowedModule, WithoutADisplayNothingIsLoaded) {
  // No module lies beside the test program: a load would fail.
  for (const auto& [display, headless] :
       {std::pair<const char*, const char*>{nullptr, nullptr}, {"", nullptr}, {":1", "1"}}) {
    Session s(display, headless);
    auto shell = desktop::windowed_shell_from_module();
    ASSERT_TRUE(shell) << shell.error().message;
    EXPECT_EQ(*shell, nullptr);
  }
  Session s(":1", nullptr);
  auto shell = desktop::windowed_shell_from_module();
  ASSERT_FALSE(shell);
  EXPECT_TRUE(shell.error().message.starts_with("the windowed shell cannot be loaded: ")) << shell.error().message;
}

TEST(WindowedModule, AModuleThatCannotServeIsAnErrorNamingWhy) {
  char tmpl[] = "/tmp/tarvik-windowed-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  for (std::ofstream text(dir / "text.so"); text.tellp() < 256;) text << "not a shared object\n";
  const struct {
    fs::path module;
    std::string message;
  } cases[] = {
      {dir / "missing.so", "the windowed shell cannot be loaded: " + (dir / "missing.so").string() +
                               ": cannot open shared object file: No such file or directory"},
      {dir / "text.so", "the windowed shell cannot be loaded: " + (dir / "text.so").string() +
                            ": invalid ELF header"},
      // A shared object that loads but is not the shell's module.
      {"libm.so.6", "the windowed shell libm.so.6 has no entry point tarvik_windowed_make_shell"},
  };
  for (const auto& c : cases) {
    auto shell = desktop::windowed_shell_from_module(c.module);
    ASSERT_FALSE(shell) << c.module;
    EXPECT_EQ(shell.error().message, c.message);
  }
  fs::remove_all(dir);
}

}  // namespace
