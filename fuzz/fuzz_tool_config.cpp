// The configuration edits on any file text, for every managed tool, telemetry on and off.
// An edit never crashes; what it writes is valid UTF-8 when the input was; applying the
// same edit to its own output changes nothing (the edits are idempotent), and switching
// off after switching on leaves none of the agent's markers or commands behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/tool_config/tool_config.h"
#include "fuzz/fuzz_check.h"

namespace {

using tool_config::EditOutcome;
using Kind = EditOutcome::Kind;

constexpr std::string_view kHook = "/opt/Morvenet/tarvik-hook";

tool_config::Text after(const tool_config::Text& before, const EditOutcome& e) {
  if (e.kind == Kind::Changed) return e.text;
  if (e.kind == Kind::Remove) return std::nullopt;
  return before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto tool = tool_config::kManagedTools[data[0] % 5];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool valid = base::utf8::valid(text);
  const std::optional<std::string> hook(kHook);

  // The Codex block carries trust records that name the file.
  constexpr std::string_view kCodexFile = "/home/u/.codex/config.toml";
  const EditOutcome on = tool_config::install_hooks(tool, text, true, 4318, hook, kCodexFile);
  if (on.kind == Kind::Error) return 0;
  if (on.kind == Kind::Changed && valid) FUZZ_CHECK(base::utf8::valid(on.text));
  const tool_config::Text installed = after(text, on);
  const EditOutcome again = tool_config::install_hooks(tool, installed, true, 4318, hook, kCodexFile);
  FUZZ_CHECK(again.kind == Kind::Unchanged);

  const EditOutcome off = tool_config::install_hooks(tool, installed, false, 0, hook);
  FUZZ_CHECK(off.kind != Kind::Error);
  const tool_config::Text removed = after(installed, off);
  if (removed) {
    FUZZ_CHECK(removed->find("morvenet-telemetry (managed by Morvenet") == std::string::npos ||
               text.find("morvenet-telemetry (managed by Morvenet") != std::string::npos);
    FUZZ_CHECK(removed->find("--runtime claude-code") == std::string::npos ||
               text.find("--runtime claude-code") != std::string::npos);
  }
  const EditOutcome off_again = tool_config::install_hooks(tool, removed, false, 0, hook);
  FUZZ_CHECK(off_again.kind == Kind::Unchanged);
  return 0;
}
