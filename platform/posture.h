// The posture document that core/device/posture.h reads: the machine's identity and
// security state from /sys, /proc, /etc and a few tools (ufw, firewalld's state through
// systemctl, nft, mokutil, lsblk, apt-config, gsettings).
//
// The agent gathers it in the program (`gather`): files are read directly, and a tool runs
// (through the child runner, no shell, 5 s each) only for a fact no file gives and only when
// its section needs it. The fixed POSIX sh script (embedded, `kProbeScript`) gathers the same
// document by the same rules; it is kept as the reference the gathering is compared with.
//
// The script runs through the one child runner (platform/proc.h): its own process group,
// stdin and stderr /dev/null, the environment LC_ALL=C and PATH=/usr/sbin:/usr/bin:/sbin:/bin,
// 20 s and then the whole group killed, at most 1,048,576 bytes, UTF-8 checked. Any failure
// gives nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posture {

// The script. Its first argument is the root the files are read below ("" for the
// machine), its second the user's home folder (for KDE's and xscreensaver's screen-lock
// settings), its third the session's desktop names as XDG_CURRENT_DESKTOP lists them.
// The screen lock is the setting of the desktop that is the session (GNOME or KDE: named
// there, or its session process runs as the user), else that of a locker the user runs
// (xss-lock, light-locker, swayidle, xautolock, hypridle, xidlehook: on; xscreensaver: its
// own setting), else unknown.
extern const std::string_view kProbeScript;

inline constexpr std::chrono::seconds kProbeTimeout{20};
inline constexpr std::size_t kProbeOutputCap = 1'048'576;

struct ProbeRun {
  std::filesystem::path shell = "/bin/sh";
  std::string root;
  std::string home;
  std::string desktop;  // XDG_CURRENT_DESKTOP
  std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  std::chrono::nanoseconds timeout = kProbeTimeout;
};

// One run of the script as `run` says; nothing when it cannot start, overruns or prints
// text that is not UTF-8.
std::optional<std::string> run_probe(const ProbeRun& run);

// The document text or nothing.
using PostureProbe = std::function<std::optional<std::string>()>;

// What `gather` reads: files below `root` ("" for the machine), the user's `home`, the
// session's desktop names, the tools found in `tool_path` (run with LC_ALL=C and that PATH).
struct GatherRun {
  std::string root;
  std::string home;
  std::string desktop;  // XDG_CURRENT_DESKTOP
  std::vector<std::string> tool_path = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  std::chrono::nanoseconds tool_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds timeout = kProbeTimeout;  // the whole gathering
};

// The document as the script prints it for the same root, home and desktop; nothing when
// the tools it runs overrun the whole gathering's deadline.
std::optional<std::string> gather(const GatherRun& run);

// The probe of this machine: the gathering over "/" with the user's profile folder as home
// and the agent's XDG_CURRENT_DESKTOP.
PostureProbe machine_probe();

}  // namespace platform::posture
