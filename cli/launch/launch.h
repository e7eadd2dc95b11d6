// Finding an agent's program on PATH and deciding how to start it (the launch plan).
//
// The rules come in two profiles of the same functions. The Linux profile is the one the
// tool runs with: PATH is split at ":", empty and white-space entries are skipped (so the
// current folder is never searched, although POSIX reads an empty entry so), the
// candidate is the name itself, and a program is started by execve (cli/exec/run_child),
// scripts by their "#!" line, so no shell ever reads an argument. The Windows profile keeps
// the Windows rules as plain text processing (";", PATHEXT, .cmd and .bat through COMSPEC
// with the characters cmd.exe would act on refused): it has no caller in this program and
// is kept tested so that the rules stay what the Windows build runs.
//
// A LaunchEnv is what a lookup consults: a variable lookup and a candidate test. The
// callers build one of three variants (process, shim, fixed); tests build their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace launch {

enum class Profile : std::uint8_t { linux_host, windows };

// The profile of the platform the program runs on.
inline constexpr Profile kNativeProfile = Profile::linux_host;

struct LaunchEnv {
  // The value of a variable as text, or none (absent, or not valid UTF-8).
  std::function<std::optional<std::string>(std::string_view name)> variable;
  // Whether a full candidate path is accepted.
  std::function<bool(const std::string& path)> accepts;
};

// The process environment; a candidate is accepted when it is a regular file (links
// followed) that we may execute.
LaunchEnv process_launch_env();

// Shim mode: "PATH" (any ASCII case) gives `filtered_path`, every other name the process
// environment; a candidate is accepted as for the process variant unless it is the
// running executable `self` (both made canonical; when either cannot be, the candidate
// is accepted).
LaunchEnv shim_launch_env(std::string filtered_path, std::filesystem::path self);

// A fixed PATH and PATHEXT (names compared ignoring ASCII case), every other name absent;
// candidates as for the process variant.
LaunchEnv fixed_launch_env(std::string path_text, std::string pathext_text);

struct LaunchPlan {
  std::string program;                 // a full path, the command processor, or the bare name
  std::vector<std::string> arguments;  // each one argument
  std::optional<std::string> raw_arguments;  // Windows profile only: the command line after the program

  friend bool operator==(const LaunchPlan&, const LaunchPlan&) = default;
};

// The search itself: the first accepted candidate path, exactly as formed, or none.
std::optional<std::string> resolve_on_path(std::string_view name, const LaunchEnv& env,
                                           Profile profile = kNativeProfile);

// The lookup every caller uses: resolve_on_path.
std::optional<std::string> find_agent(std::string_view name, const LaunchEnv& env, Profile profile = kNativeProfile);

// The plan for `name` with `arguments`, or the refusal message (Windows profile: a .cmd or
// .bat script whose path or arguments hold a character cmd.exe would act on). A name that
// is not found gives the plan with the bare name, whose start then fails.
base::Result<LaunchPlan> build_launch_plan(std::string_view name, const std::vector<std::string>& arguments,
                                           const LaunchEnv& env, Profile profile = kNativeProfile);

// The first value under `name`, then `alternative`, then the ASCII lower-case `name`.
std::optional<std::string> lookup_env(const LaunchEnv& env, std::string_view name, std::string_view alternative);

// `text` in double quotes with its trailing backslashes doubled.
std::string quote_for_cmd(std::string_view text);

// The environment that the shim commands read once at their start: each variable's raw
// value, or none.
struct EnvSnapshot {
  std::optional<std::string> HOME;
  std::optional<std::string> XDG_CONFIG_HOME;
  std::optional<std::string> XDG_DATA_HOME;
  std::optional<std::string> ZDOTDIR;
  std::optional<std::string> PATH;
  std::optional<std::string> LOCALAPPDATA;
  std::optional<std::string> USERPROFILE;
  std::optional<std::string> PATHEXT;
  std::optional<std::string> ComSpec;
};

EnvSnapshot take_env_snapshot();

// The process variable `name` when it is present and valid UTF-8.
std::optional<std::string> process_variable(std::string_view name);

}  // namespace launch
