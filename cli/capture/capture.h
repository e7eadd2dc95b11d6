// The capture subcommand: `morvenet capture <agent> [--out <dir>] -- <command> [args…]`
// runs a command behind the recording proxy of capture_proxy.h, with a CA made for the
// run, and writes the shape of its traffic (capture.json and summary.md, output.h).
//
// The CA's two files live in a folder of their own in the temporary folder, made
// owner-only in one step and deleted before the run ends; the output folder is created
// owner-only when it is missing (output.h), never restricted when it exists, never deleted. Messages go to standard error as
// "morvenet: <message>". Exit codes: 2 for usage and set-up failures, 127 when the
// command cannot be started, else the command's own status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/exec/run_child.h"

namespace capture {

inline constexpr std::string_view kUsage = "usage: morvenet capture <agent> [--out <dir>] -- <command> [args\u2026]";

struct CaptureArgs {
  std::string agent;
  std::optional<std::string> out;
  std::string command;
  std::vector<std::string> command_args;
  friend bool operator==(const CaptureArgs&, const CaptureArgs&) = default;
};

// The arguments after `capture`, or none when they break the rules: an agent name of 1 to
// 64 bytes of lower-case ASCII letters, digits and "-" (not first), at most one "--out
// <dir>", then "--" and a command; everything after the command is the command's.
std::optional<CaptureArgs> parse_capture_args(std::span<const std::string> args);

// Runs the subcommand with the arguments that follow `capture`; returns the exit code.
int run_capture(std::span<const std::string> args);

// What the version probe saw of `<command> --version` (standard input the null device,
// at most 65,536 bytes of each stream, killed after 10 s): its standard output, a line
// feed and its standard error, always in that order, invalid UTF-8 replaced by U+FFFD,
// and also what it printed before it was killed; empty when it cannot start.
std::string probe_version(std::string_view command);

// The five variables the command gets, in this order: HTTPS_PROXY, https_proxy,
// NODE_EXTRA_CA_CERTS, SSL_CERT_FILE, MORVENET_SHIM_ACTIVE.
exec::EnvPairs capture_environment(std::uint16_t port, const std::filesystem::path& ca_pem,
                                   const std::filesystem::path& bundle_pem);

// "linux x86_64": the operating-system and processor words of the build.
std::string system_text();
// "YYYY-MM-DD" of a wall-clock reading (0 before 1970).
std::string utc_date(std::int64_t now_ms);
// "YYYYMMDDTHHMMSSZ" of a wall-clock reading.
std::string folder_stamp(std::int64_t now_ms);
// Every carriage return and line feed replaced by a space.
std::string one_line(std::string_view text);

// "morvenet: <text>" and a line feed on standard error; a failed write is ignored.
void print_line(std::string_view text);
// "cannot capture <agent>: <reason>; nothing started".
void report_not_started(std::string_view agent, std::string_view reason);

// Waits until `worker` has ended: none when it ended normally, else the description of
// the failure that ended it. A plain join here; the worker's own entry catches.
std::optional<std::string> join_thread(std::thread& worker);

}  // namespace capture
