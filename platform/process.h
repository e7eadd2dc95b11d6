// Facts about running processes, read from /proc, and resuming a stopped process.
//
// The current user's SID (platform::windows::util::current_user_sid) is declared in
// platform/identity.h, which this header includes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/identity.h"

namespace platform::windows::util {

// The most bytes of a command line that are read; a longer one gives none.
inline constexpr std::size_t kMaxCommandLineBytes = 65600;

// The arguments of process `pid` from /proc/<pid>/cmdline, each as UTF-8 (ill-formed
// bytes replaced by U+FFFD). None for every failure (no such process, no access, a
// command line longer than kMaxCommandLineBytes). An empty command line, or one of only
// spaces, tabs and NULs, is an empty list.
std::optional<std::vector<std::string>> process_command_line(std::uint32_t pid);

// Lets the stopped process `pid` run again (SIGCONT). A pid that names no process fails
// with not found "the suspended process has no thread to resume"; other failures are
// the system's error.
platform::Status resume_suspended_process(std::uint32_t pid);

}  // namespace platform::windows::util

namespace platform::process {

// The parent process id of `pid` from /proc/<pid>/stat; none when unknown.
std::optional<std::uint32_t> parent_process_id(std::uint32_t pid);

// The start time of `pid` in whole Unix seconds (/proc/<pid>/stat start ticks after the
// boot time of /proc/stat); none when unknown.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

// The executable of `pid` (readlink /proc/<pid>/exe); none when unknown, e.g. for a
// kernel thread or a process of another user.
std::optional<std::filesystem::path> process_image_path(std::uint32_t pid);

// The current process's id.
std::uint32_t current_process_id();

}  // namespace platform::process
