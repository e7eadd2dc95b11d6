#include "core/cli_detect/rows.h"

#include <variant>

#include "core/assets/json_out.h"
#include "core/catalog/lookups.h"
#include "core/catalog/match.h"

namespace cli_detect {

std::string_view classification_text(Classification c) {
  return c == Classification::suspected ? "suspected" : "catalogued";
}

std::string_view capability_text(catalog::AiCapability c) {
  return c == catalog::AiCapability::capable ? "capable" : "active";
}

std::string write_app_status_row(const AppStatusRow& row) {
  namespace out = assets::json_out;
  std::string s;
  out::open(s, "display_name", row.display_name);
  out::member(s, "bundle_id", row.bundle_id);
  out::member(s, "vendor", row.vendor);
  out::optional(s, "running", std::optional<bool>(row.running));
  out::member(s, "classification", classification_text(row.classification));
  out::member(s, "ai_capability", capability_text(row.ai_capability));
  out::optional(s, "logo_slug", row.logo_slug);
  out::optional(s, "cli_binary", row.cli_binary);
  s += '}';
  return s;
}

bool same_rows(const std::vector<AppStatusRow>& a, const std::vector<AppStatusRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

void rows_into_map(const std::vector<AppStatusRow>& rows, RowMap& map) {
  for (const auto& row : rows) map.insert_or_assign(row.bundle_id, row);
}

void take_cli_prefixed(const std::vector<AppStatusRow>& rows, bool running, RowMap& map) {
  for (const auto& row : rows) {
    if (!row.bundle_id.starts_with(kCliPrefix)) continue;
    AppStatusRow copy = row;
    copy.running = running;
    map.insert_or_assign(copy.bundle_id, std::move(copy));
  }
}

std::optional<AppStatusRow> merged_rows_next(const AiAppMaps& maps, MergedCursor& cursor) {
  const RowMap* lists[4] = {&maps.installed_apps, &maps.running_apps, &maps.installed_cli, &maps.running_cli};
  const RowMap* shadow[4] = {&maps.running_apps, nullptr, &maps.running_cli, nullptr};
  while (cursor.map < 4) {
    const RowMap& m = *lists[cursor.map];
    auto it = cursor.last_key ? m.upper_bound(*cursor.last_key) : m.begin();
    for (; it != m.end(); ++it) {
      if (shadow[cursor.map] && shadow[cursor.map]->contains(it->first)) continue;
      cursor.last_key = it->first;
      return clone_row(it->second);
    }
    ++cursor.map;
    cursor.last_key.reset();
  }
  return std::nullopt;
}

std::vector<AppStatusRow> merged_rows(const AiAppMaps& maps) {
  std::vector<AppStatusRow> out;
  MergedCursor cursor;
  while (auto row = merged_rows_next(maps, cursor)) out.push_back(std::move(*row));
  return out;
}

std::vector<AppRow> collect_non_cli_rows(const std::vector<AppStatusRow>& rows) {
  std::vector<AppRow> out;
  for (const auto& row : rows) {
    if (row.cli_binary || row.bundle_id.starts_with(kCliPrefix)) continue;
    AppRow app;
    app.bundle_id = row.bundle_id;
    app.classification = row.classification;
    app.installed = true;
    app.running = row.running;
    out.push_back(std::move(app));
  }
  return out;
}

bool catalog_match_allowed(const catalog::CatalogIndex& index, std::string_view name,
                           const std::optional<std::string>& publisher) {
  const auto match = catalog::find_app_by_name_and_publisher(
      index, name, publisher ? std::optional<std::string_view>(*publisher) : std::nullopt);
  if (!catalog::is_match(match)) return false;
  std::string matched(name);
  if (const auto* c = std::get_if<catalog::Catalogued>(&match)) matched = c->row.key;
  const auto slug = catalog::slug_for_name(matched);
  if (index.cli_apps.empty() || !slug) return true;
  for (const auto& entry : index.cli_apps)
    if (entry.slug == *slug) return false;
  return true;
}

}  // namespace cli_detect
