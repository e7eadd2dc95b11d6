// The command-line tool scan thread: which AI command-line tools of the catalogue are
// installed for the user and which are running, handed to the AI-app state of the OS
// sensors every 10 s.
//
// Each cycle: the files (the first cycle, then when more than 599 s have passed since the
// last search ended) are the tools' names in the candidate folders of
// core/cli_detect/folders.h without the shims folder, each a regular file with an execute
// bit once links are followed (a link to a folder or a dangling link is none); the
// processes are those of the agent's session whose either name passes the name test, and
// every node or bun process with its arguments (an absolute argument also by its resolved
// path); processes of AI desktop apps are left out (process_rules.h). The process list is
// a sweep of the last 10 s when the shared source holds one. The rows
// (core/cli_detect/tools.h) are logged when they changed and handed on every cycle.
//
// The catalogue comes from the sensors (hooks_ffi::catalog_snapshot) and is kept from the
// first cycle that has one. Until the sensors have started, a cycle logs "cli scan:
// detection has not started, no CLI rows" (once) and the next cycle tries again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/services/services.h"
#include "app/observe/cli_scan/process_rules.h"
#include "core/cli_detect/folders.h"
#include "core/cli_detect/tools.h"

namespace cli_scan {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::cli_scan";
inline constexpr std::string_view kThreadName = "cli-scan";
inline constexpr std::int64_t kCyclePeriodMs = 10'000;
inline constexpr std::int64_t kFileSearchMinSecs = 599;  // a search runs when more have passed
inline constexpr std::string_view kNotStarted = "cli scan: detection has not started, no CLI rows";

using Rows = std::vector<cli_detect::AppStatusRow>;

struct ScanPorts {
  CatalogSnapshot catalog_snapshot;  // hooks_ffi::catalog_snapshot
  // hooks_ffi::merge_cli_detections(installed, running)
  std::function<void(const Rows& installed, const Rows& running)> merge_cli_detections;
  std::function<std::set<std::uint32_t>()> running_apps_copy;  // os_activity::running_apps_copy
  std::function<cli_detect::SearchEnvironment()> search_environment;
  std::shared_ptr<platform::processes::ProcessSource> processes;
  std::shared_ptr<ProcessProbe> probe;
  AppRoots roots = linux_app_roots();
};

// The machine's process list and probe, the machine's search environment; no catalogue,
// no merge and no running apps (the composition root sets those).
ScanPorts default_ports();

// The candidate file names of `names`: with `windows` each with ".exe", ".cmd" and
// ".ps1"; without, each as it is.
std::vector<std::string> candidate_file_names(bool windows, const std::vector<std::string>& names);

// The executables named `names` in `folders`, folder by folder, in name order.
std::vector<std::string> find_installed(const std::vector<std::string>& folders, const std::vector<std::string>& names);

struct CycleReport {
  bool started = false;  // a catalogue was there
  cli_detect::CliRows rows;
  std::size_t program_files = 0;
  std::size_t processes = 0;
};

class Scanner {
 public:
  Scanner(ScanPorts ports, const base::Clock& clock);
  // One cycle (without its sleep).
  CycleReport cycle();

 private:
  std::vector<cli_detect::CliProcessHit> process_hits();

  ScanPorts ports_;
  const base::Clock& clock_;
  std::optional<catalog::CatalogIndex> catalog_;
  cli_detect::CliNames names_;
  bool warned_ = false;
  std::vector<std::string> installed_;
  std::optional<std::int64_t> last_search_end_ms_;
  std::optional<cli_detect::CliRows> previous_;
};

// "cli scan: <installed> CLI(s) installed, <running> running (<files> program file(s),
// <processes> process(es) compared)"
std::string summary_line(const CycleReport& report);

// Cycles every 10 s until env.stop.
void scan_thread_main(const ScanPorts& ports, const services::ThreadEnv& env);

// Starts the named thread once per process with the real clock and sleeper; the ports
// are made on the thread. Warn "cli scan: the scan thread could not be started" when it
// cannot be created.
void spawn_scan_thread_once(std::function<ScanPorts()> ports);

// {"installed":[…],"running":[…],"program_files":N,"processes":N}
std::string write_cycle_report(const CycleReport& report);

}  // namespace cli_scan
