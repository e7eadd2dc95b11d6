// rdl-probe tool-config TOOL on|off PORT [HOOK-PATH] [--absent] < existing: the combined
// edit of one managed configuration file. TOOL is a status label (claude-code, codex-cli,
// gemini-cli, copilot-cli, cursor); standard input is the file's text, or --absent for a
// missing file. Prints "changed" and the new text, "unchanged", "remove" or
// "error <message>".
#include <charconv>
#include <cstdio>
#include <string>

#include "core/tool_config/tool_config.h"
#include "tools/rdl-probe/probe.h"

namespace {

int tool_config_cmd(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  bool absent = false;
  for (const auto& a : args) {
    if (a == "--absent") absent = true;
    else rest.push_back(a);
  }
  if (rest.size() < 3 || rest.size() > 4 || (rest[1] != "on" && rest[1] != "off"))
    return rdl_probe::fail("usage: rdl-probe tool-config TOOL on|off PORT [HOOK-PATH] [--absent] < existing");
  const auto tool = tool_config::tool_from_label(rest[0]);
  if (!tool) return rdl_probe::fail("unknown tool " + rest[0]);
  unsigned port = 0;
  auto [p, ec] = std::from_chars(rest[2].data(), rest[2].data() + rest[2].size(), port);
  if (ec != std::errc() || p != rest[2].data() + rest[2].size() || port > 65535)
    return rdl_probe::fail("the port must be a number from 0 to 65535");
  tool_config::Text text;
  if (!absent) text = rdl_probe::read_stdin();
  const std::optional<std::string> hook = rest.size() == 4 ? std::optional<std::string>(rest[3]) : std::nullopt;
  const auto out = tool_config::install_hooks(*tool, text, rest[1] == "on", static_cast<std::uint16_t>(port), hook);
  switch (out.kind) {
    case tool_config::EditOutcome::Kind::Changed:
      std::fwrite("changed\n", 1, 8, stdout);
      std::fwrite(out.text.data(), 1, out.text.size(), stdout);
      break;
    case tool_config::EditOutcome::Kind::Unchanged: std::printf("unchanged\n"); break;
    case tool_config::EditOutcome::Kind::Remove: std::printf("remove\n"); break;
    case tool_config::EditOutcome::Kind::Error: std::printf("error %s\n", out.text.c_str()); break;
  }
  return 0;
}

}  // namespace

RDL_PROBE_COMMAND("tool-config", "TOOL on|off PORT [HOOK-PATH] [--absent] < existing", tool_config_cmd);
