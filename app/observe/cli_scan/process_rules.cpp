#include "app/observe/cli_scan/process_rules.h"

#include <algorithm>
#include <cstdlib>

#include "core/assets/json_out.h"
#include "core/cli_detect/paths.h"
#include "core/cli_detect/rows.h"
#include "core/cli_detect/tools.h"
#include "platform/known_folders.h"

namespace cli_scan {
namespace {

using platform::processes::ProcessEntry;

// The parent when it can be read again and started no later than the child.
std::optional<ProcessEntry> earlier_parent(platform::processes::ProcessSource& source, const ProcessEntry& child) {
  auto parent = source.read(child.parent_pid);
  if (!parent || parent->start_ticks > child.start_ticks) return std::nullopt;
  return parent;
}

bool gui_and_signed(ProcessProbe& probe, std::uint32_t pid, const std::string& image) {
  return process_is_gui_pe(probe, pid) == 1 && file_is_gui_pe(probe, image) == 1 && file_has_signer(probe, image);
}

const std::optional<std::string>& cached_parent_image(CliMatchContext& ctx, ProcessProbe& probe, std::uint32_t ppid) {
  if (auto it = ctx.parent_cache.find(ppid); it != ctx.parent_cache.end()) return it->second;
  std::optional<std::string> image;
  const auto description = probe.describe(ppid);
  const auto catalog = description && ctx.catalog_snapshot ? ctx.catalog_snapshot() : std::nullopt;
  if (description && catalog && cli_detect::catalog_match_allowed(*catalog, description->name, description->publisher))
    image = probe.image_path(ppid);
  return ctx.parent_cache.emplace(ppid, std::move(image)).first->second;
}

bool parent_app_rule(CliMatchContext& ctx, platform::processes::ProcessSource& source, ProcessProbe& probe,
                     const ProcessEntry& e, const std::string& image) {
  if (static_cast<std::int32_t>(e.parent_pid) < 0 || !ctx.running_apps.contains(e.parent_pid)) return false;
  if (!earlier_parent(source, e)) return false;
  const auto& parent_image = cached_parent_image(ctx, probe, e.parent_pid);
  if (!parent_image || !cli_detect::lies_in_folder_of(image, *parent_image)) return false;
  if (under_app_roots(ctx.roots, image)) return true;
  return gui_and_signed(probe, e.pid, image);
}

bool store_rule(const CliMatchContext& ctx, platform::processes::ProcessSource& source, ProcessProbe& probe,
                const ProcessEntry& e, const std::string& image) {
  if (!ctx.roots.program_files || !cli_detect::has_windowsapps_component(image)) return false;
  const std::string root = cli_detect::join_path(false, *ctx.roots.program_files, "WindowsApps");
  if (!cli_detect::path_under(image, root)) return false;
  if (!earlier_parent(source, e)) return false;
  const auto parent_image = probe.image_path(e.parent_pid);
  return parent_image && cli_detect::same_package_folder(image, *parent_image, root);
}

}  // namespace

AppRoots linux_app_roots() {
  AppRoots roots;
  roots.folders = {"/opt", "/usr/lib", "/usr/share", "/snap"};
  const char* tmp = std::getenv("TMPDIR");
  roots.temp_folder = tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
  using platform::windows::util::KnownFolder;
  if (auto pf = platform::windows::util::known_folder_path(KnownFolder::program_files)) roots.program_files = pf->native();
  return roots;
}

bool under_app_roots(const AppRoots& roots, const std::string& image) {
  for (const auto& root : roots.folders)
    if (cli_detect::path_under(image, root)) return true;
  if (!roots.temp_folder) return false;
  // <tmp>/.mount_<name>/…: an AppImage's mount.
  const std::string mounts = cli_detect::join_path(false, *roots.temp_folder, "");
  if (!cli_detect::path_under(image, mounts)) return false;
  const std::string c = cli_detect::comparison_path(image);
  const std::string base = cli_detect::comparison_path(mounts);
  const std::string_view rest = std::string_view(c).substr(base.size());
  const std::string_view mount = rest.substr(0, rest.find('/'));
  return mount.size() > 7 && mount.starts_with(".mount_") &&
         cli_detect::path_under(image, base + std::string(mount));
}

bool match_process_rules(CliMatchContext& ctx, platform::processes::ProcessSource& source, ProcessProbe& probe,
                         const ProcessEntry& entry, const std::optional<std::string>& image) {
  if (!image) return false;
  if (parent_app_rule(ctx, source, probe, entry, *image)) return true;
  if (store_rule(ctx, source, probe, entry, *image)) return true;
  return cli_detect::has_versioned_app_component(*image) && gui_and_signed(probe, entry.pid, *image);
}

bool in_own_session(const ProcessEntry& e, std::uint32_t own) {
  using platform::processes::kOtherUserSession;
  using platform::processes::kUnknownSession;
  if (e.session_id == kOtherUserSession) return false;
  return e.session_id == kUnknownSession || own == kUnknownSession || e.session_id == own;
}

std::vector<AiProcessRecord> detect_running_cli_processes(const DetectPorts& ports,
                                                          const std::set<std::uint32_t>& running_apps) {
  std::vector<AiProcessRecord> out;
  if (!ports.source || !ports.probe) return out;
  auto snapshot = ports.source->recent_shared_snapshot(ports.list_max_age_ms);
  if (!snapshot) return out;
  const std::vector<ProcessEntry>& list = **snapshot;
  const std::uint32_t own = ports.source->own_session_id();
  // The parents' names, looked up only once a process is taken.
  std::map<std::uint32_t, const ProcessEntry*> by_pid;
  const auto parent_of = [&](std::uint32_t pid) -> const ProcessEntry* {
    if (by_pid.empty())
      for (const auto& e : list) by_pid[e.pid] = &e;
    auto it = by_pid.find(pid);
    return it == by_pid.end() ? nullptr : it->second;
  };
  CliMatchContext ctx{ports.roots, running_apps, {}, ports.catalog_snapshot};
  const std::vector<std::uint32_t> app_pids(running_apps.begin(), running_apps.end());
  static constexpr std::string_view kNames[] = {"node",   "codex",  "aider",   "claude",
                                                "gemini", "ollama", "copilot", "cursor-agent"};
  // Normalising cuts at most ".exe": a longer name is none of them.
  static constexpr std::size_t kLongest =
      std::max_element(std::begin(kNames), std::end(kNames), [](auto a, auto b) { return a.size() < b.size(); })
          ->size() +
      4;
  for (const auto& e : list) {
    std::optional<std::string> name;
    for (const std::string* candidate : {&e.started_as, &e.image_name}) {
      if (candidate->size() > kLongest) continue;
      const std::string n = cli_detect::normalise_exe_name(*candidate);
      if (std::find(std::begin(kNames), std::end(kNames), n) != std::end(kNames)) {
        name = n;
        break;
      }
    }
    if (!name || !cli_detect::is_ai_cli_process_name(*name, e.parent_pid, app_pids)) continue;
    if (!in_own_session(e, own)) continue;
    if (*name != "node" && match_process_rules(ctx, *ports.source, *ports.probe, e, ports.probe->image_path(e.pid)))
      continue;
    AiProcessRecord r;
    r.executable_name = *name;
    if (const ProcessEntry* parent = parent_of(e.parent_pid)) r.parent_executable = parent->name();
    r.start_time = e.start_time;
    r.pid = e.pid;
    r.parent_pid = e.parent_pid;
    out.push_back(std::move(r));
  }
  return out;
}

std::string write_process_record(const AiProcessRecord& r) {
  namespace out = assets::json_out;
  std::string s;
  out::open(s, "executable_name", r.executable_name);
  out::optional(s, "parent_executable", r.parent_executable);
  out::optional(s, "start_time", std::optional<std::uint64_t>(r.start_time));
  out::optional(s, "pid", std::optional<std::uint64_t>(r.pid));
  out::optional(s, "parent_pid", std::optional<std::uint64_t>(r.parent_pid));
  s += '}';
  return s;
}

}  // namespace cli_scan
