#include "core/ai_apps/ai_apps.h"

#include <algorithm>
#include <map>
#include <variant>

#include "base/utf8.h"
#include "core/ai_apps/legacy_record.h"
#include "core/catalog/lookups.h"
#include "core/catalog/match.h"
#include "core/catalog/text.h"

namespace ai_apps {

std::string_view kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::deter_succeeded:
      return "DeterSucceeded";
    case RecordKind::deter_failed:
      return "DeterFailed";
    case RecordKind::deter_exhausted:
      return "DeterExhausted";
    case RecordKind::discovery:
      break;
  }
  return "Discovery";
}

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The vendor of the first catalogue row signed by `publisher`; empty when none is.
std::string vendor_of_publisher(const catalog::CatalogIndex& catalog, std::string_view publisher) {
  for (const auto& row : catalog.rows)
    if (row.signer == publisher) return row.vendor;
  return {};
}

}  // namespace

std::optional<AiAppRow> running_entry(const catalog::CatalogIndex& catalog, const AppIdentity& app, bool running) {
  const auto match = catalog::find_app_by_name_and_publisher(catalog, app.bundle_id, view(app.team_id));
  if (const auto* exact = std::get_if<catalog::Catalogued>(&match)) {
    AiAppRow row;
    row.display_name = exact->row.display_name;
    row.bundle_id = exact->row.key;
    row.vendor = exact->row.vendor;
    row.logo_slug = exact->row.logo_slug;
    row.running = running;
    row.classification = cli_detect::Classification::catalogued;
    row.ai_capability = exact->row.ai_capability;
    return row;
  }
  if (const auto* partial = std::get_if<catalog::Suspected>(&match)) {
    AiAppRow row;
    const std::string_view shown = app.display_name ? catalog::text::trim(*app.display_name) : std::string_view{};
    row.display_name = shown.empty() ? app.bundle_id : std::string(shown);
    row.bundle_id = app.bundle_id;
    if (!partial->name_known && app.team_id) row.vendor = vendor_of_publisher(catalog, *app.team_id);
    row.running = running;
    row.classification = cli_detect::Classification::suspected;
    row.ai_capability = catalog::AiCapability::active;
    return row;
  }
  return std::nullopt;
}

std::optional<AiAppRow> seen_entry(const catalog::CatalogIndex& catalog, const AppIdentity& app) {
  auto row = running_entry(catalog, app, true);
  if (!row || row->classification == cli_detect::Classification::suspected) return std::nullopt;
  return row;
}

void mark_running(AiAppsState& state, AiAppRow row) {
  row.running = true;
  if (row.display_name == row.bundle_id) {
    if (auto it = state.installed_apps.find(row.bundle_id); it != state.installed_apps.end())
      row.display_name = it->second.display_name;
  }
  std::string key = row.bundle_id;
  state.running_apps.insert_or_assign(std::move(key), std::move(row));
}

void mark_stopped(AiAppsState& state, std::string_view bundle_id) {
  if (auto it = state.running_apps.find(std::string(bundle_id)); it != state.running_apps.end())
    state.running_apps.erase(it);
}

void merge_cli(AiAppsState& state, const std::vector<AiAppRow>& installed, const std::vector<AiAppRow>& running) {
  RowMap installed_cli, running_cli;
  cli_detect::take_cli_prefixed(installed, false, installed_cli);
  cli_detect::take_cli_prefixed(running, true, running_cli);
  state.installed_cli = std::move(installed_cli);
  state.running_cli = std::move(running_cli);
}

std::vector<AiAppRow> installed_rows(const catalog::CatalogIndex& catalog, const std::vector<AppIdentity>& apps) {
  std::vector<AiAppRow> out;
  std::map<std::string, bool, std::less<>> seen;
  for (const auto& app : apps) {
    auto row = running_entry(catalog, app, false);
    if ((!row || row->classification == cli_detect::Classification::suspected) && app.program) {
      const AppIdentity as_process{*app.program, std::nullopt, app.display_name, std::nullopt};
      auto by_program = running_entry(catalog, as_process, false);
      if (by_program && by_program->classification == cli_detect::Classification::catalogued) row = std::move(by_program);
    }
    if (!row || !seen.emplace(row->bundle_id, true).second) continue;
    out.push_back(std::move(*row));
  }
  return out;
}

void replace_installed(AiAppsState& state, std::vector<AiAppRow> rows) {
  RowMap installed;
  for (auto& row : rows) {
    std::string key = row.bundle_id;
    installed.insert_or_assign(std::move(key), std::move(row));
  }
  state.installed_apps = std::move(installed);
}

std::vector<AiAppRow> catalogue_rows(const AiAppsState& state) {
  std::vector<AiAppRow> out;
  out.reserve(state.running_apps.size());
  for (const auto& [key, row] : state.running_apps) out.push_back(row);  // the map keeps bundle id order
  return out;
}

SlugLookup catalogue_slugs() {
  return [](std::string_view bundle_id) { return catalog::slug_for_name(bundle_id); };
}

std::vector<AiAppRow> summary(const AiAppsState& state, const SlugLookup& slug_of) {
  std::vector<AiAppRow> out;
  std::map<std::string, std::size_t, std::less<>> by_slug;  // slug -> position in `out`
  for (auto& row : cli_detect::merged_rows(state)) {
    const std::optional<std::string> slug =
        row.classification == cli_detect::Classification::catalogued && slug_of ? slug_of(row.bundle_id)
                                                                                 : std::nullopt;
    if (!slug) {
      out.push_back(std::move(row));
      continue;
    }
    auto it = by_slug.find(*slug);
    if (it == by_slug.end()) {
      by_slug.emplace(*slug, out.size());
      out.push_back(std::move(row));
      continue;
    }
    AiAppRow& kept = out[it->second];
    const bool takes_over =
        (row.running && !kept.running) || (row.running == kept.running && row.bundle_id < kept.bundle_id);
    if (takes_over) kept = std::move(row);
  }
  std::stable_sort(out.begin(), out.end(), [](const AiAppRow& a, const AiAppRow& b) {
    if (a.display_name != b.display_name) return a.display_name < b.display_name;
    return a.bundle_id < b.bundle_id;
  });
  return out;
}

namespace {

// The display name with "=", "|", C0 controls and U+007F to U+009F written as "_", so that
// a name cannot forge a field or a row of the line.
std::string line_safe(std::string_view name) {
  const std::string valid = base::utf8::lossy(name);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t at = pos;
    const char32_t cp = base::utf8::decode(valid, pos);
    if (cp == U'=' || cp == U'|' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      out += '_';
    else
      out.append(valid, at, pos - at);
  }
  return out;
}

}  // namespace

std::string summary_text(const std::vector<AiAppRow>& rows) {
  std::string out = "ai apps: " + std::to_string(rows.size()) + " row(s)";
  for (const auto& row : rows) {
    out += " | ";
    out += line_safe(row.display_name);
    out += " = ";
    out += row.classification == cli_detect::Classification::suspected ? "suspected" : "catalogued";
    out += row.running ? " running" : " installed";
    out += row.cli_binary ? " cli" : " app";
  }
  return out;
}

}  // namespace ai_apps
