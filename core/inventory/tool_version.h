// The version of an AI tool's program, learnt by running it once with "--version" and
// kept for the life of the process per (path, modification time in whole seconds), so a
// scan runs a program again only after it was replaced. A missing version is cached like
// a found one.
//
// The run goes through the agent's one child runner (platform/proc.h): the absolute path,
// no shell, stdin /dev/null, standard error discarded, 5 s (the whole process group is
// killed at the deadline), at most 4,096 bytes of output. The child gets only LC_ALL=C,
// HOME and a PATH of the program's own folder and a fixed list of system folders, never
// the agent's environment. Its HOME is an empty owner-only folder of its own, removed
// after the run, so that a tool that writes into HOME while it tells its version (Gemini
// CLI's project list) leaves the user's files as they were; a program below the user's
// ~/.volta (a Volta shim) also gets VOLTA_HOME.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace inventory {

inline constexpr std::chrono::seconds kVersionTimeout{5};
inline constexpr std::size_t kVersionOutputCap = 4096;

// The cached or learnt version of `program`; none when the path is relative, the program
// cannot run, runs too long or prints no version. `home` is the user's home folder.
std::optional<std::string> tool_version(const std::filesystem::path& program, const std::filesystem::path& home);

// The number of programs run for their version so far (all scans of the process).
std::uint64_t version_runs();

}  // namespace inventory
