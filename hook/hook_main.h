// The hook program's main flow: read the hook payload from standard input, reduce it to a
// record, wrap it in a frame and hand the frame to the desktop agent over the hook pipe,
// or append it to the spool file when the pipe does not take it in time. Nothing is ever
// printed and the exit code is always 0.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tarvik_hook {

// At most this much of standard input is read and parsed.
inline constexpr std::size_t kMaxInputBytes = 4194304;
// Input past the limit is read and discarded for at most this long.
inline constexpr std::chrono::milliseconds kInputDrain{100};
// An --event value longer than this is not used.
inline constexpr std::size_t kMaxEventName = 64;

// The runtime named by the first "--runtime" that has a value after it, "claude_code"
// without one; every "-" becomes "_". `args` are the arguments after the program name.
std::string runtime_from_args(std::span<const std::string_view> args);

// The value after the first "--event", when there is one of at most 64 bytes.
std::optional<std::string> event_from_args(std::span<const std::string_view> args);

// The parent of the current process; 0 when unknown.
std::uint32_t parent_process_id();

// The start time of a process in Unix seconds; 0 for process 0 or when unknown.
std::uint64_t process_start_time(std::uint32_t pid);

// "copilot-<pid>-<start>".
std::string copilot_session_key(std::uint32_t pid, std::uint64_t start);

// The current user's local application data folder, or none.
std::optional<std::filesystem::path> local_app_data_dir();

// Appends the frame line to the spool file in the state folder; true when appended.
bool append_to_spool(const std::filesystem::path& state_dir, std::string_view line);

// Steps from the parse of the input to the frame line: parse, the time of the event, the
// runtime, the keys the program adds, the record, the time spent so far and the frame.
// The input is read with each lone surrogate escape and ill-formed UTF-8 sequence as
// U+FFFD. None when the program ends without a frame (input that is not one JSON value, a
// clock before 1970, a frame of 16,384 bytes or more).
std::optional<std::string> frame_for_input(std::span<const std::string_view> args, std::string_view input,
                                           std::chrono::steady_clock::time_point start, const base::Clock& clock);

// The whole program.
void main(int argc, char** argv);

}  // namespace tarvik_hook
