#include "app/observe/installed/installed_apps.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/json.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/catalog/index.h"
#include "core/catalog/match.h"
#include "core/cli_detect/folders.h"
#include "core/cli_detect/search_env.h"
#include "core/logging/logging.h"
#include "core/windows_installed/windows_installed.h"
#include "platform/known_folders.h"

namespace installed {
namespace {

namespace reg = platform::windows::registry;
namespace fi = platform::windows::file_info;

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!base::unicode::is_white_space(base::utf8::decode(s, pos))) break;
    begin = pos;
  }
  std::size_t end = begin, pos = begin;
  while (pos < s.size())
    if (!base::unicode::is_white_space(base::utf8::decode(s, pos))) end = pos;
  return s.substr(begin, end - begin);
}

std::optional<std::string> value_named(const RegistrySubkey& key, std::string_view name) {
  for (const auto& [n, v] : key.values) {
    if (!base::ascii::iequal(n, name)) continue;
    const std::string_view t = trim(v);
    if (t.empty()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

class NoPackagedApps final : public PackagedApps {
 public:
  std::vector<PackageFacts> family_packages(std::string_view) override { return {}; }
};

// read_subkeys, except that a hive that failed once is not asked again in the same scan:
// on this platform a hive is one file, so its other keys fail the same way.
std::vector<RegistrySubkey> read_location(const RegistryLocation& location, std::set<Hive>& failed) {
  if (failed.contains(location.hive)) return {};
  auto names = reg::list_subkeys(location.hive, location.key);
  if (!names) {
    failed.insert(location.hive);
    logging::debug(kLogTarget, "installed apps: cannot list " + location.key + ": " + names.error().message);
    return {};
  }
  std::vector<RegistrySubkey> out;
  for (const auto& name : *names) {
    auto values = reg::list_string_values(location.hive, location.key + "\\" + name);
    if (!values) {
      logging::trace(kLogTarget, "installed apps: cannot read " + location.key + "\\" + name + ": " + values.error().message);
      continue;
    }
    out.push_back(RegistrySubkey{name, std::move(*values)});
  }
  return out;
}

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::shared_ptr<PackagedApps> no_packaged_apps() { return std::make_shared<NoPackagedApps>(); }

std::vector<RegistryLocation> registry_locations(std::string_view key) {
  std::string wow(key);
  static constexpr std::string_view kSoftware = "Software\\";
  if (wow.size() >= kSoftware.size() && base::ascii::iequal(std::string_view(wow).substr(0, kSoftware.size()), kSoftware))
    wow.insert(kSoftware.size(), "WOW6432Node\\");
  return {{Hive::local_machine, std::string(key)}, {Hive::local_machine, wow}, {Hive::current_user, std::string(key)}};
}

InstalledAppSources installed_app_sources(const std::vector<fs::path>& cli_folders) {
  InstalledAppSources s;
  s.uninstall_locations = registry_locations(kUninstallKey);
  s.app_paths_locations = registry_locations(kAppPathsKey);
  const catalog::CatalogIndex& index = catalog::init_index();
  // On this platform the executables carry no ".exe" and the folders are POSIX paths, so
  // the candidates are the folder joined with the name; one path is taken once.
  std::set<std::string> seen;
  for (const auto& folder : cli_folders) {
    for (const auto& name : index.cli_binary_names()) {
      if (name.empty() || name.find_first_of("\\/") != std::string::npos) continue;
      std::string candidate = (folder / name).string();
      if (seen.insert(candidate).second) s.exe_candidates.push_back(std::move(candidate));
    }
  }
  s.package_family_names = index.package_family_names();
  s.linux_sources = linux_sources(platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::profile));
  return s;
}

InstalledAppSources installed_app_sources() {
  std::vector<fs::path> folders;
  for (auto& f : cli_scan::find_cli_candidates(cli_detect::search_environment())) folders.emplace_back(std::move(f));
  return installed_app_sources(folders);
}

std::vector<RegistrySubkey> read_subkeys(const RegistryLocation& location) {
  std::set<Hive> failed;
  return read_location(location, failed);
}

std::vector<std::string> list_folder_files(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) {
    logging::debug(kLogTarget, "installed apps: cannot read the folder " + folder.string() + ": " + ec.message());
    return out;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (fs::symlink_status(it->path(), sec).type() == fs::file_type::regular) out.push_back(it->path().filename().string());
  }
  return out;
}

std::vector<std::string> entry_exe_candidates(const UninstallEntry& entry) {
  std::vector<std::string> out;
  if (entry.display_icon)
    if (auto p = windows_installed::exe_from_command(*entry.display_icon)) out.push_back(*p);
  if (entry.install_location)
    if (auto p = windows_installed::exe_from_command(*entry.install_location)) out.push_back(*p);
  if (!out.empty() || !entry.install_location) return out;
  if (auto folder = windows_installed::install_folder(*entry.install_location))
    return windows_installed::folder_exe_candidates(*folder, list_folder_files(*folder));
  return out;
}

std::vector<InstalledApp> family_apps(std::string_view family, const std::vector<PackageFacts>& packages) {
  std::vector<InstalledApp> out;
  if (packages.empty() || packages.size() > kMaxFamilyPackages) return out;
  const catalog::CatalogIndex& index = catalog::init_index();
  for (const auto& p : packages) {
    if (p.full_name.empty()) continue;
    std::optional<std::string> organisation;
    if (p.publisher) organisation = catalog::publisher_from_subject(*p.publisher);
    const int origin = p.origin < 0 || p.origin > 6 || p.full_name.find('\0') != std::string::npos ? 0 : p.origin;
    const auto publisher = catalog::publisher_for_package(index, family, origin,
                                                          organisation ? std::optional<std::string_view>(*organisation)
                                                                       : std::nullopt);
    const auto id = catalog::match_package_family_name(family, family, family,
                                                       publisher ? std::optional<std::string_view>(*publisher) : std::nullopt);
    push_unique_app(out, InstalledApp{id.name, id.publisher, p.name});
  }
  return out;
}

void push_unique_app(std::vector<InstalledApp>& apps, InstalledApp app) {
  for (const auto& a : apps)
    if (a.name == app.name && a.publisher == app.publisher) return;
  apps.push_back(std::move(app));
}

std::vector<InstalledApp> enumerate_installed_apps(const InstalledAppSources& sources, const EnumerateOptions& options) {
  const Identify identify = options.identify ? options.identify : [](const fs::path& p) { return fi::identify_executable(p); };
  const auto packaged = options.packaged ? options.packaged : no_packaged_apps();
  std::set<Hive> failed;

  std::vector<AppCandidate> candidates;
  for (const auto& location : sources.uninstall_locations) {
    for (const auto& key : read_location(location, failed)) {
      UninstallEntry entry{value_named(key, "DisplayName"), value_named(key, "DisplayIcon"),
                           value_named(key, "InstallLocation")};
      std::optional<std::string> display;
      if (entry.display_name) display = std::string(trim(*entry.display_name));
      for (auto& path : entry_exe_candidates(entry)) candidates.push_back(AppCandidate{std::move(path), display, std::nullopt});
    }
  }
  for (const auto& d : desktop_apps(sources.linux_sources.desktop_dirs, sources.linux_sources.program_dirs))
    candidates.push_back(AppCandidate{d.program.string(), d.name, d.name});
  for (const auto& location : sources.app_paths_locations) {
    for (const auto& key : read_location(location, failed)) {
      for (const auto& [name, value] : key.values) {
        if (!name.empty()) continue;
        if (trim(value).empty()) break;
        if (auto p = windows_installed::exe_from_command(value)) candidates.push_back(AppCandidate{*p, std::nullopt, std::nullopt});
        break;
      }
    }
  }
  for (const auto& path : sources.exe_candidates) candidates.push_back(AppCandidate{path, std::nullopt, std::nullopt});

  std::vector<InstalledApp> apps;
  std::set<std::string> seen;
  for (const auto& c : candidates) {
    if (!windows_installed::first_sighting(seen, c.path)) continue;
    const fs::path path(c.path);
    if (!regular_file_at(path)) continue;
    if (c.entry_name) {
      const auto id = catalog::match_package_family_name(std::nullopt, *c.entry_name, path.filename().string(), std::nullopt);
      const auto as_process = catalog::match_package_family_name(std::nullopt, std::nullopt, path.filename().string(), std::nullopt);
      push_unique_app(apps, InstalledApp{id.name, id.publisher, c.display_name, as_process.name});
      continue;
    }
    const auto id = identify(path);
    if (!id) continue;
    push_unique_app(apps, InstalledApp{id->name, id->publisher, c.display_name});
  }

  for (const auto& p : read_packages(sources.linux_sources))
    push_unique_app(apps, InstalledApp{p.name, p.vendor, p.summary});

  for (const auto& family : sources.package_family_names)
    for (auto& a : family_apps(family, packaged->family_packages(family))) push_unique_app(apps, std::move(a));
  return apps;
}

std::string installed_apps_json(const std::vector<InstalledApp>& apps) {
  std::string out = "[";
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"name\":" + base::dump_compact(base::Json(apps[i].name));
    if (apps[i].publisher) out += ",\"publisher\":" + base::dump_compact(base::Json(*apps[i].publisher));
    if (apps[i].display_name) out += ",\"display_name\":" + base::dump_compact(base::Json(*apps[i].display_name));
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace installed
