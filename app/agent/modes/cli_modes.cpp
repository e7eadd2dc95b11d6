#include "app/agent/modes/cli_modes.h"

#include <algorithm>

#include "base/utf8.h"

namespace elevated_args {

std::expected<std::uint16_t, int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return std::unexpected(4);
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(4);
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value < 1024 || value > 65535) return std::unexpected(4);
  return static_cast<std::uint16_t>(value);
}

std::expected<std::vector<Runtime>, int> parse_runtimes(std::span<const std::string> texts) {
  if (texts.empty()) return std::unexpected(5);
  std::vector<Runtime> out;
  for (const std::string& t : texts) {
    Runtime r;
    if (t == "claude-code") {
      r = Runtime::ClaudeCode;
    } else if (t == "gemini-cli") {
      r = Runtime::GeminiCli;
    } else if (t == "copilot-cli") {
      r = Runtime::CopilotCli;
    } else if (t == "cursor") {
      r = Runtime::Cursor;
    } else {
      return std::unexpected(6);
    }
    if (std::find(out.begin(), out.end(), r) != out.end()) return std::unexpected(7);
    out.push_back(r);
  }
  return out;
}

std::string_view runtime_name(Runtime r) {
  switch (r) {
    case Runtime::ClaudeCode: return "claude-code";
    case Runtime::CodexCli: return "codex-cli";
    case Runtime::GeminiCli: return "gemini-cli";
    case Runtime::CopilotCli: return "copilot-cli";
    case Runtime::Cursor: return "cursor";
  }
  return "";
}

}  // namespace elevated_args

namespace cli_modes {
namespace {

bool all_unicode(std::span<const std::string> args) {
  return std::all_of(args.begin(), args.end(), [](const std::string& a) { return base::utf8::valid(a); });
}

// An absolute drive path: letter, ":", a separator, at least one named component, no NUL
// and no ".." component. (Stand-in for the uninstall plan's own check until that lands.)
bool is_windows_path(std::string_view text) {
  if (text.size() <= 3) return false;
  const char d = text[0];
  if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'))) return false;
  if (text[1] != ':' || (text[2] != '\\' && text[2] != '/')) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  bool named = false;
  std::size_t start = 3;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty()) named = true;
    start = end + 1;
  }
  return named;
}

}  // namespace

std::expected<ElevatedJob, CliModeError> parse_elevated_flag(std::span<const std::string> args) {
  if (!all_unicode(args)) return std::unexpected(CliModeError{1});
  if (args.empty() || args[0] != kElevatedFlag) return std::unexpected(CliModeError{0});
  if (args.size() < 2) return std::unexpected(CliModeError{2});
  if (args[1] == "remove") {
    if (args.size() < 3 || args[2] != "--runtime") return std::unexpected(CliModeError{3});
    auto runtimes = elevated_args::parse_runtimes(args.subspan(3));
    if (!runtimes) return std::unexpected(CliModeError{runtimes.error()});
    return RemoveJob{std::move(*runtimes)};
  }
  if (args[1] == "apply") {
    if (args.size() < 5 || args[2] != "--port" || args[4] != "--runtime") return std::unexpected(CliModeError{3});
    auto port = elevated_args::parse_port(args[3]);
    if (!port) return std::unexpected(CliModeError{port.error()});
    auto runtimes = elevated_args::parse_runtimes(args.subspan(5));
    if (!runtimes) return std::unexpected(CliModeError{runtimes.error()});
    return ApplyJob{*port, std::move(*runtimes)};
  }
  return std::unexpected(CliModeError{2});
}

std::expected<std::string, CliModeError> parse_uninstall_cleanup_flag(std::span<const std::string> args) {
  if (!all_unicode(args)) return std::unexpected(CliModeError{1});
  if (args.empty() || args[0] != kUninstallCleanupFlag) return std::unexpected(CliModeError{0});
  if (args.size() < 2) return std::unexpected(CliModeError{2});
  if (args.size() > 2) return std::unexpected(CliModeError{3});
  std::string folder = args[1];
  if (!is_windows_path(folder)) return std::unexpected(CliModeError{4});
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

std::expected<MachineRegistration, CliModeError> parse_machine_registration_flag(
    std::span<const std::string> args) {
  if (!all_unicode(args)) return std::unexpected(CliModeError{1});
  if (args.empty()) return std::unexpected(CliModeError{0});
  MachineRegistration which;
  if (args[0] == kMachineRegisterFlag) {
    which = MachineRegistration::Register;
  } else if (args[0] == kMachineUnregisterFlag) {
    which = MachineRegistration::Unregister;
  } else {
    return std::unexpected(CliModeError{0});
  }
  if (args.size() > 1) return std::unexpected(CliModeError{2});
  return which;
}

Mode mode_of(std::span<const std::string> argv) {
  if (argv.size() < 2) return Mode::None;
  const std::string& a = argv[1];
  if (a == kElevatedFlag) return Mode::Elevated;
  if (a == kUninstallCleanupFlag) return Mode::UninstallCleanup;
  if (a == kMachineRegisterFlag || a == kMachineUnregisterFlag) return Mode::MachineRegistration;
  return Mode::None;
}

}  // namespace cli_modes
