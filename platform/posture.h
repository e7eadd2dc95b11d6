// The posture probe: one run of a fixed POSIX sh script (embedded, `kProbeScript`) that
// reads the machine's identity and security state from /sys, /proc, /etc and a few tools
// (ufw, firewalld, nft, mokutil, lsblk, apt-config, systemctl, gsettings, stat) and prints the
// posture document that core/device/posture.h reads.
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

// The probe of this machine: the script under /bin/sh over "/" with the user's profile
// folder as home and the agent's XDG_CURRENT_DESKTOP.
PostureProbe machine_probe();

}  // namespace platform::posture
