// Whether a running process belongs to an AI desktop app (and so is no command-line use),
// and the running AI command-line processes of the agent's session for the OS activity
// watcher.
//
// A process is an app's when one rule holds, tried in this order:
//  1. its parent is a running, catalogued AI desktop app that started no later than it,
//     its image lies in the folder of the parent's image, and that image lies below a
//     folder where desktop apps are installed, or both its loaded image and its file are
//     GUI programs with a signer;
//  2. its image lies in a Store package folder (<Program Files>/WindowsApps/<package>)
//     together with its parent's image, the parent started no later than it;
//  3. its image lies in a versioned install folder (app-1.27.4) and both its loaded image
//     and its file are GUI programs with a signer.
// On Linux the desktop apps' folders are /opt, /usr/lib, /usr/share, /snap and the mounts
// of AppImages (.mount_* in the temporary folder); ELF images are never GUI by the header
// test and the file-information provider knows no signer, so the GUI conditions do not
// hold there. Every failure to read a fact counts as no evidence and leads to the next
// rule.
//
// A process counts for the agent's session when it runs under the agent's uid and, when
// both audit session ids are set, in the same audit session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/observe/cli_scan/probe.h"
#include "core/catalog/index.h"
#include "core/rdl/events/os_events.h"
#include "platform/process_source.h"

namespace cli_scan {

using CatalogSnapshot = std::function<std::optional<catalog::CatalogIndex>()>;

// Where this machine installs desktop apps (the Linux counterpart of Program Files).
struct AppRoots {
  std::vector<std::string> folders;           // desktop apps' install roots
  std::optional<std::string> temp_folder;     // AppImages mount below it as .mount_*
  std::optional<std::string> program_files;   // the Store rule's base (<it>/WindowsApps)
};
AppRoots linux_app_roots();

struct CliMatchContext {
  AppRoots roots;
  std::set<std::uint32_t> running_apps;
  // Parent pid to the parent's image path when the parent is a catalogued AI app that is
  // not a command-line tool; absent otherwise. Lives for one pass.
  std::map<std::uint32_t, std::optional<std::string>> parent_cache;
  CatalogSnapshot catalog_snapshot;
};

// True when `image` lies below one of the install roots or an AppImage mount.
bool under_app_roots(const AppRoots& roots, const std::string& image);

// The rules above for `entry`, whose image path is `image` (none: no app).
bool match_process_rules(CliMatchContext& context, platform::processes::ProcessSource& source, ProcessProbe& probe,
                         const platform::processes::ProcessEntry& entry, const std::optional<std::string>& image);

// True when `entry` runs under the agent's uid and, when both are set, in its audit session.
bool in_own_session(const platform::processes::ProcessEntry& entry, std::uint32_t own_session);

using AiProcessRecord = rdl::os_events::RunningProcess;

struct DetectPorts {
  std::shared_ptr<platform::processes::ProcessSource> source;
  std::shared_ptr<ProcessProbe> probe;
  CatalogSnapshot catalog_snapshot;
  AppRoots roots = linux_app_roots();
  // The age of a sweep of `source` that still serves (ProcessSource::recent_snapshot).
  std::int64_t list_max_age_ms = 0;
};

// One record per running AI command-line process of the session (codex, aider, claude,
// gemini, ollama, copilot, cursor-agent; node only when its parent is one of
// `running_apps`), in pid order, app processes left out; empty when the list cannot be
// read. The name is the first of a process's two names that is one of these.
std::vector<AiProcessRecord> detect_running_cli_processes(const DetectPorts& ports,
                                                          const std::set<std::uint32_t>& running_apps);

// {"executable_name":…,"parent_executable":…,"start_time":…,"pid":…,"parent_pid":…}
std::string write_process_record(const AiProcessRecord& record);

}  // namespace cli_scan
