#include "core/cli_detect/tools.h"

#include <algorithm>

#include "core/cli_detect/paths.h"

namespace cli_detect {
namespace {

const std::vector<CliToolDefinition>& definitions() {
  static const std::vector<CliToolDefinition> table = {
      {"codex-cli", "@openai/codex", {}, {}, {}, std::nullopt},
      {"gemini-cli", "@google/gemini-cli", {}, {}, {}, std::nullopt},
      {"cursor-cli",
       std::nullopt,
       {"cursor-agent/versions", ".grok/bin", ".grok/downloads"},
       {"grok", "gork", "agent-host"},
       {"agent"},
       "agent-host-"},
      {"copilot-cli", "@github/copilot", {}, {}, {}, std::nullopt},
  };
  return table;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_generic(const CliToolDefinition& d, std::string_view name) {
  return std::any_of(d.generic_names.begin(), d.generic_names.end(),
                     [&](std::string_view g) { return equal_ascii_ci(g, name); });
}

void add_unique(std::vector<std::string>& list, std::string_view name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

bool matches_prefix(bool windows, const std::optional<std::string_view>& prefix, std::string_view normalised_name) {
  if (!prefix) return false;
  const std::string p = normalise_program_name(windows, *prefix);
  return p.size() < normalised_name.size() && normalised_name.starts_with(p);
}

}  // namespace

const CliToolDefinition* tool_definition(bool, std::string_view slug) {
  for (const auto& d : definitions())
    if (d.slug == slug) return &d;
  return nullptr;
}

CliNames cli_names(bool windows, const catalog::CatalogIndex& catalog) {
  CliNames out;
  for (const auto& entry : catalog.cli_apps) {
    const CliToolDefinition* d = tool_definition(windows, entry.slug);
    if (!d) continue;
    auto take = [&](std::string_view name) {
      if (is_generic(*d, name)) return;
      add_unique(out.search_names, name);
      add_unique(out.match_names, name);
    };
    for (const auto& name : entry.cli_binaries) take(name);
    for (std::string_view name : d->extra_names) take(name);
    for (std::string_view name : d->generic_names) add_unique(out.search_names, name);
    if (d->name_prefix) add_unique(out.name_prefixes, *d->name_prefix);
  }
  return out;
}

bool name_matches_cli_names(const CliNames& names, bool windows, std::string_view process_name) {
  if (!windows) {
    // Names outside Windows are compared as they are.
    if (process_name.empty()) return false;
    for (const auto& m : names.match_names)
      if (m == process_name) return true;
    for (const auto& p : names.name_prefixes)
      if (p.size() < process_name.size() && process_name.starts_with(p)) return true;
    return false;
  }
  const std::string n = normalise_program_name(windows, process_name);
  if (n.empty()) return false;
  for (const auto& m : names.match_names)
    if (normalise_program_name(windows, m) == n) return true;
  for (const auto& p : names.name_prefixes)
    if (matches_prefix(windows, std::string_view(p), n)) return true;
  return false;
}

bool is_ai_cli_process_name(std::string_view name, std::uint32_t id, const std::vector<std::uint32_t>& ids) {
  std::string n(name);
  for (char& c : n) c = ascii_lower(c);
  for (std::string_view known : {"codex", "aider", "claude", "gemini", "ollama", "copilot", "cursor-agent"})
    if (n == known) return true;
  return n == "node" && std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool path_in_tool_folders(bool windows, const CliToolDefinition& d, std::string_view path) {
  const std::string p = slash_path(path, windows);
  if (d.npm_package && p.find("node_modules/" + slash_path(*d.npm_package, windows) + "/") != std::string::npos)
    return true;
  for (std::string_view folder : d.version_folders) {
    const std::string f = slash_path(folder, windows);
    if (p.starts_with(f + "/") || p.find("/" + f + "/") != std::string::npos) return true;
  }
  return false;
}

bool name_matches_tool(bool windows, const std::vector<std::string>& cli_binaries, const CliToolDefinition& d,
                       std::string_view executable_name) {
  const std::string n = normalise_program_name(windows, executable_name);
  if (n.empty()) return false;
  for (const auto& b : cli_binaries)
    if (!is_generic(d, b) && normalise_program_name(windows, b) == n) return true;
  for (std::string_view e : d.extra_names)
    if (!is_generic(d, e) && normalise_program_name(windows, e) == n) return true;
  return false;
}

bool process_matches_tool(bool windows, const catalog::CatalogCliApp& entry, const CliProcessHit& hit) {
  const CliToolDefinition* d = tool_definition(windows, entry.slug);
  if (!d) return false;
  std::vector<std::string_view> names = {hit.exe_name};
  if (hit.other_name) names.push_back(*hit.other_name);
  for (std::string_view name : names)
    if (name_matches_tool(windows, entry.cli_binaries, *d, name)) return true;
  for (std::string_view name : names)
    if (matches_prefix(windows, d->name_prefix, normalise_program_name(windows, name))) return true;
  if (hit.image_path && path_in_tool_folders(windows, *d, *hit.image_path)) return true;
  if (hit.arguments.empty()) return false;
  for (std::string_view name : names) {
    const std::string n = normalise_program_name(windows, name);
    if (n != "bun" && n != "node") continue;
    for (const auto& arg : hit.arguments)
      if (path_in_tool_folders(windows, *d, arg)) return true;
  }
  return false;
}

CliRows rows_from_hits(const catalog::CatalogIndex& catalog, bool windows, const std::vector<std::string>& files,
                       const std::vector<CliProcessHit>& processes) {
  CliRows out;
  for (const auto& entry : catalog.cli_apps) {
    const CliToolDefinition* d = tool_definition(windows, entry.slug);
    if (!d) continue;
    for (const auto& hit : processes) {
      if (process_matches_tool(windows, entry, hit)) {
        out.process_rows.push_back(make_cli_row(entry, true));
        break;
      }
    }
    for (const auto& file : files) {
      const bool by_name = name_matches_tool(windows, entry.cli_binaries, *d, file_name_of(file));
      const bool by_folder = !d->version_folders.empty() && path_in_tool_folders(windows, *d, file);
      if (by_name || by_folder) {
        out.file_rows.push_back(make_cli_row(entry, false));
        break;
      }
    }
  }
  return out;
}

AppStatusRow make_cli_row(const catalog::CatalogCliApp& entry, bool running) {
  AppStatusRow row;
  row.display_name = entry.display_name;
  row.bundle_id = std::string(kCliPrefix) + entry.slug;
  row.vendor = entry.vendor;
  row.running = running;
  row.classification = Classification::catalogued;
  row.ai_capability = catalog::AiCapability::active;
  row.logo_slug = entry.logo_slug;
  if (!entry.cli_binaries.empty()) row.cli_binary = entry.cli_binaries.front();
  return row;
}

}  // namespace cli_detect
