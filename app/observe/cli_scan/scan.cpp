#include "app/observe/cli_scan/scan.h"

#include <pthread.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "core/cli_detect/paths.h"
#include "core/cli_detect/search_env.h"
#include "core/logging/logging.h"

namespace cli_scan {
namespace {

bool is_host(std::string_view name) {
  if (name.size() > 8) return false;  // longer than "node.exe"
  const std::string n = cli_detect::normalise_exe_name(name);
  return n == "node" || n == "bun";
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

void write_rows(std::string& out, const Rows& rows) {
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += cli_detect::write_app_status_row(rows[i]);
  }
  out += ']';
}

}  // namespace

ScanPorts default_ports() {
  ScanPorts p;
  p.search_environment = [] { return cli_detect::search_environment(); };
  p.processes = platform::processes::shared_process_source();
  p.probe = linux_process_probe();
  return p;
}

std::vector<std::string> candidate_file_names(bool windows, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (!windows) {
      out.push_back(name);
      continue;
    }
    for (std::string_view ending : {".exe", ".cmd", ".ps1"}) out.push_back(name + std::string(ending));
  }
  return out;
}

std::vector<std::string> find_installed(const std::vector<std::string>& folders, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    if (!cli_detect::is_absolute_posix(folder)) continue;
    for (const auto& name : names) {
      std::string path = cli_detect::join_path(false, folder, name);
      if (is_executable_file(path)) out.push_back(std::move(path));
    }
  }
  return out;
}

Scanner::Scanner(ScanPorts ports, const base::Clock& clock) : ports_(std::move(ports)), clock_(clock) {}

std::vector<cli_detect::CliProcessHit> Scanner::process_hits() {
  std::vector<cli_detect::CliProcessHit> hits;
  if (!ports_.processes || !ports_.probe) return hits;
  // The process list of a sweep another consumer made within the cycle will do.
  auto snapshot = ports_.processes->recent_shared_snapshot(kCyclePeriodMs);
  if (!snapshot) return hits;
  const std::uint32_t own = ports_.processes->own_session_id();
  CliMatchContext ctx{ports_.roots, ports_.running_apps_copy ? ports_.running_apps_copy() : std::set<std::uint32_t>{},
                      {}, [this] { return catalog_; }};
  for (const auto& e : **snapshot) {
    const bool host = is_host(e.started_as) || is_host(e.image_name);
    if (!host && !cli_detect::name_matches_cli_names(names_, false, e.started_as) &&
        !cli_detect::name_matches_cli_names(names_, false, e.image_name))
      continue;
    if (!in_own_session(e, own)) continue;
    cli_detect::CliProcessHit hit;
    hit.exe_name = e.started_as;
    if (!e.image_name.empty() && e.image_name != e.started_as) hit.other_name = e.image_name;
    if (host) {
      for (auto& arg : ports_.probe->arguments(e.pid).value_or(std::vector<std::string>{})) {
        std::optional<std::string> resolved;
        if (cli_detect::is_absolute_posix(arg)) resolved = ports_.probe->resolve(arg);
        hit.arguments.push_back(std::move(arg));
        if (resolved && *resolved != hit.arguments.back()) hit.arguments.push_back(std::move(*resolved));
      }
    } else {
      auto image = ports_.probe->image_path(e.pid);
      if (match_process_rules(ctx, *ports_.processes, *ports_.probe, e, image)) continue;
      hit.image_path = std::move(image);
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

CycleReport Scanner::cycle() {
  CycleReport report;
  if (!catalog_) {
    catalog_ = ports_.catalog_snapshot ? ports_.catalog_snapshot() : std::nullopt;
    if (!catalog_) {
      if (!warned_) logging::warn(kLogTarget, kNotStarted);
      warned_ = true;
      return report;
    }
    names_ = cli_detect::cli_names(false, *catalog_);
  }
  report.started = true;
  const std::int64_t now = clock_.monotonic_ms();
  if (!last_search_end_ms_ || (now - *last_search_end_ms_) / 1000 > kFileSearchMinSecs) {
    const auto env = ports_.search_environment ? ports_.search_environment() : cli_detect::SearchEnvironment{};
    installed_ = find_installed(find_cli_candidates(env), candidate_file_names(false, names_.search_names));
    last_search_end_ms_ = clock_.monotonic_ms();
  }
  const auto hits = process_hits();
  report.rows = cli_detect::rows_from_hits(*catalog_, false, installed_, hits);
  report.program_files = installed_.size();
  report.processes = hits.size();
  const bool changed = !previous_ || !cli_detect::same_rows(previous_->file_rows, report.rows.file_rows) ||
                       !cli_detect::same_rows(previous_->process_rows, report.rows.process_rows);
  if (changed) logging::info(kLogTarget, summary_line(report));
  previous_ = report.rows;
  if (ports_.merge_cli_detections) ports_.merge_cli_detections(report.rows.file_rows, report.rows.process_rows);
  return report;
}

std::string summary_line(const CycleReport& r) {
  return "cli scan: " + std::to_string(r.rows.file_rows.size()) + " CLI(s) installed, " +
         std::to_string(r.rows.process_rows.size()) + " running (" + std::to_string(r.program_files) +
         " program file(s), " + std::to_string(r.processes) + " process(es) compared)";
}

void scan_thread_main(const ScanPorts& ports, const services::ThreadEnv& env) {
  Scanner scanner(ports, env.clock);
  while (!env.stop.stop_requested()) {
    try {
      scanner.cycle();
    } catch (const std::exception& e) {
      logging::warn(kLogTarget, std::string("cli scan: cycle failed: ") + e.what());
    }
    if (!env.sleeper.sleep_ms(kCyclePeriodMs, &env.stop)) break;
  }
}

void spawn_scan_thread_once(std::function<ScanPorts()> make_ports) {
  static std::once_flag once;
  std::call_once(once, [&make_ports] {
    try {
      std::thread([make_ports = std::move(make_ports)] {
        ::pthread_setname_np(::pthread_self(), std::string(kThreadName).c_str());
        static base::StopSignal never;
        try {
          const ScanPorts ports = make_ports ? make_ports() : default_ports();
          scan_thread_main(ports, {base::system_clock(), base::real_sleeper(), never});
        } catch (const std::exception& e) {
          logging::warn(kLogTarget, std::string("cli scan: the scan thread ended: ") + e.what());
        }
      }).detach();
    } catch (const std::exception&) {
      logging::warn(kLogTarget, "cli scan: the scan thread could not be started");
    }
  });
}

std::string write_cycle_report(const CycleReport& r) {
  std::string out = "{\"installed\":";
  write_rows(out, r.rows.file_rows);
  out += ",\"running\":";
  write_rows(out, r.rows.process_rows);
  out += ",\"program_files\":" + std::to_string(r.program_files) + ",\"processes\":" + std::to_string(r.processes) + "}";
  return out;
}

}  // namespace cli_scan
