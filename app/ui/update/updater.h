// The updater of the desktop agent: the feed check (20 s after start, every 6 h, after a
// wake and on demand), the outcome kept in `UpdateState`, the automatic installation of
// a per-user copy and the relaunch into an installed update while the user is idle.
//
// The pure rules (feed, versions, keys, signatures, the package reader) are in
// core/update/; the state record in app/ui/update_state/; the Linux installation of a
// downloaded package in install.cpp; the two threads in loops.cpp. Everything the
// updater needs of the rest of the program comes in through `Ports`, so tests drive it
// with a fake clock, sleeper, idle and foreground probes and a loopback feed; the
// composition root fills the ports from the application (app/agent/update_wiring/).
//
// Log target `tarvik_desktop_lib::update`; the updater component's own lines (requests,
// statuses, feed bodies) go to `tarvik_desktop_lib::update::component`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/agent/services/services.h"
#include "app/ui/update_state/update_state.h"
#include "base/json.h"
#include "base/result.h"
#include "core/http/http_client.h"
#include "platform/idle_source.h"

namespace update {

namespace fs = std::filesystem;

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::update";
inline constexpr std::string_view kComponentTarget = "tarvik_desktop_lib::update::component";
inline constexpr std::string_view kPerMachineRefusal = "updates are deployed by the organization's IT";
inline constexpr std::string_view kNoUpdatePending = "no update pending";
inline constexpr std::string_view kInstallRunning = "an update installation is already running";
inline constexpr std::uint64_t kMaxPackageBytes = 536'870'912;
inline constexpr std::uint64_t kMaxInstalledBytes = 2ull << 30;
inline constexpr std::uint32_t kIdleThresholdMs = 600'000;

struct Settings {
  std::vector<std::string> endpoints;  // the configured feed addresses
  std::string pubkey;                  // Base64 of the minisign public key file
  std::string running_version;         // the program's own version
  std::string target = "linux";
  std::string arch = "x86_64";
  std::optional<std::string> installer_kind;  // none: a tar install records none
  std::string bundle_type = "unknown";
  // Development: loopback http addresses are accepted for the feed and the package.
  bool allow_loopback_http = false;
  std::vector<std::pair<std::string, std::string>> headers;  // configured extra headers
  std::string ca_file;                                       // tests: a private CA bundle
  long feed_connect_ms = 15'000;
  long feed_total_ms = 60'000;
  long download_connect_ms = 15'000;
  long download_low_speed_bytes = 1024;
  long download_low_speed_seconds = 60;
  long download_total_ms = 30 * 60 * 1000;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  // The per-user installation: the folder of the running program, the programs a package
  // must hold, and the other files it must hold (regular files, such as the windowed
  // shell's module).
  fs::path install_dir;
  std::vector<std::string> required_programs = {"tarvik_desktop"};
  std::vector<std::string> required_files;
  // The folders of a machine-wide installation.
  std::vector<fs::path> machine_folders = {"/usr", "/opt", "/usr/local"};
};

struct Ports {
  http::Client* client = nullptr;  // null: the process's client
  std::function<std::optional<fs::path>()> executable;  // the running program's file
  std::function<void()> refresh_tray_row;  // called after the install scope is known
  std::function<void(const base::Json& payload)> emit_check;  // tarvik://update-check
  std::function<void()> restart;                              // the application restarts
  std::function<bool()> auto_update;                          // settings::auto_update_effective
  std::function<bool()> take_wake;                            // the wake flag, taken
  std::function<std::optional<platform::desktop::InputTicks>()> idle;
  std::function<std::optional<std::uint32_t>()> foreground_pid;
  // True when the process is an AI app of the catalogue (false when it cannot be
  // described or the catalogue does not exist yet).
  std::function<bool(std::uint32_t pid)> is_ai_app;
};

// The outcome of one check.
struct Outcome {
  enum class Kind { failure, none, update };
  Kind kind = Kind::none;
  std::string error;
  std::optional<UpdateRecord> record;
};

// The schedule of the check loop: the first pass checks, then a wake or 21,600 s since
// the start of the last periodic check; a clock set back restarts the period.
class CheckSchedule {
 public:
  bool due(std::int64_t now_secs, bool woke);

 private:
  bool first_ = true;
  std::int64_t last_start_ = 0;
};

class Updater {
 public:
  Updater(UpdateState& state, Settings settings, Ports ports);
  ~Updater();  // waits for the tasks it started
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  UpdateState& state() { return state_; }
  const Settings& settings() const { return settings_; }

  InstallScope install_scope();
  // `UpdateInfo`: available, version, installed, notifyOnly, in this order.
  std::string get_update_info();

  // The updater component's check: the feed, the version order and the entry.
  Outcome check_operation();
  // Applies one check's outcome (check: its number from UpdateState::begin_check).
  void update_state_access(std::uint64_t check, const Outcome& outcome);
  // The periodic check (retry rule first) and the on-demand check (two events).
  void run_check();
  base::Json check_for_update();
  // Starts check_for_update as a task and returns at once.
  void check_updates_now();

  // The install operation: an error text, or success after the restart was requested.
  base::Status install_update();
  // Download, signature and installation of one update (no scope or pending tests).
  base::Status download_and_install(const UpdateRecord& record);

  void retry_rule();
  void auto_install_decision();
  void auto_install_task(UpdateRecord record);

  // One pass of the idle relaunch watcher; true when it asked for the restart.
  bool relaunch_pass();

  // Thread bodies: they return once env.stop is requested.
  void check_loop(const services::ThreadEnv& env);
  void idle_relaunch_loop(const services::ThreadEnv& env);

  // Removes `<install folder>.previous`, which the last installation left.
  void remove_previous_install();

  // Starts a task on a thread of its own; the destructor waits for it.
  void spawn(std::function<void()> task);
  // Waits for the tasks started so far (tests).
  void wait_for_tasks();

 private:
  base::Result<http::Response> fetch_feed(const std::string& url);
  base::Status check_transport_url(const std::string& url, std::string_view what) const;
  http::Client& client();
  void refresh_tray();
  std::optional<fs::path> executable();

  UpdateState& state_;
  Settings settings_;
  Ports ports_;
  std::mutex tasks_mu_;
  std::vector<std::thread> tasks_;
};

}  // namespace update
