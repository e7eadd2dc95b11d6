// The special command-line modes of the desktop agent and their argument parsers.
// Each parser takes the argument list from its mode flag on (the flag is element 0) as the
// operating system gave it (bytes); every element must be valid UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace elevated_args {

// Runtime codes of the machine-wide configuration job. The builder (elevated_args.h)
// writes every code's name; the parser refuses "codex-cli" (kind 6).
enum class Runtime : int { ClaudeCode = 0, CodexCli = 1, GeminiCli = 2, CopilotCli = 3, Cursor = 4 };

// One to five ASCII digits, no sign, no leading zero, 1024..65535; else error kind 4.
std::expected<std::uint16_t, int> parse_port(std::string_view text);

// Each text one of "claude-code", "gemini-cli", "copilot-cli", "cursor", each once, order
// kept. Kinds: 5 no text, 6 an unknown text, 7 a repeated one.
std::expected<std::vector<Runtime>, int> parse_runtimes(std::span<const std::string> texts);

std::string_view runtime_name(Runtime r);

}  // namespace elevated_args

namespace cli_modes {

inline constexpr std::string_view kElevatedFlag = "--morvenet-elevated";
inline constexpr std::string_view kUninstallCleanupFlag = "--morvenet-uninstall-cleanup";
inline constexpr std::string_view kMachineRegisterFlag = "--morvenet-machine-register";
inline constexpr std::string_view kMachineUnregisterFlag = "--morvenet-machine-unregister";

// Failure of a parser. 0: the list does not start with this parser's flag; 1: an element is
// not valid UTF-8; the other kinds are the parser's own.
struct CliModeError {
  int kind;
  bool operator==(const CliModeError&) const = default;
};

struct ApplyJob {
  std::uint16_t port;
  std::vector<elevated_args::Runtime> runtimes;
};
struct RemoveJob {
  std::vector<elevated_args::Runtime> runtimes;
};
using ElevatedJob = std::variant<ApplyJob, RemoveJob>;

enum class MachineRegistration { Register, Unregister };

// "--morvenet-elevated" "apply" "--port" P "--runtime" R... or
// "--morvenet-elevated" "remove" "--runtime" R...
// Kinds: 2 no job word or an unknown one; 3 fixed words missing, misplaced or short of
// elements; 4 bad port; 5 no runtime; 6 unknown runtime; 7 repeated runtime.
std::expected<ElevatedJob, CliModeError> parse_elevated_flag(std::span<const std::string> args);

// "--morvenet-uninstall-cleanup" and one operand, a Windows path, whose trailing "\" and
// "/" are removed. Kinds: 2 no operand, 3 more than one, 4 not a Windows path.
std::expected<std::string, CliModeError> parse_uninstall_cleanup_flag(std::span<const std::string> args);

// Exactly "--morvenet-machine-register" or "--morvenet-machine-unregister".
// Kind 2: a registration flag followed by more arguments.
std::expected<MachineRegistration, CliModeError> parse_machine_registration_flag(
    std::span<const std::string> args);

// The special mode that entry 1 of a whole argument list selects (exact, case-sensitive).
enum class Mode { None, Elevated, UninstallCleanup, MachineRegistration };
Mode mode_of(std::span<const std::string> argv);

}  // namespace cli_modes
