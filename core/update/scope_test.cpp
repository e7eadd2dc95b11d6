#include "core/update/scope.h"

#include <gtest/gtest.h>

namespace update {
namespace {

TEST(UpdateState, InstallLocationTest) {
  const std::filesystem::path roots[] = {"/usr", "/opt", "/usr/local"};
  struct Case {
    const char* program;
    bool machine_wide;
  };
  const Case cases[] = {
      {"/usr/bin/tarvik_desktop", true},
      {"/opt/morvenet/tarvik_desktop", true},
      {"/usr/local/lib/morvenet/tarvik_desktop", true},
      {"/home/u/.local/share/morvenet/tarvik_desktop", false},
      {"/usrx/bin/tarvik_desktop", false},            // a component, not a prefix of text
      {"/Opt/morvenet/tarvik_desktop", false},        // case counts
      {"/opt", false},                                // the folder itself
      {"/home/u/../../opt/m/tarvik_desktop", true},   // ".." removes the component before it
      {"/opt/./m/../../home/u/tarvik_desktop", false},
      {"relative/opt/tarvik_desktop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_inside_any(c.program, roots), c.machine_wide) << c.program;
}

}  // namespace
}  // namespace update
