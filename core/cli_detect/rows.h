// The AI-app rows of the command-line tool detection and the operations on row lists:
// the row record as the settings window lists it (AppStatusRow), the comparison the scan
// thread uses to log changes, the maps of the AI-app state with their merged sequence (a
// running tool is listed once, as running), and the snapshot's `apps` rows, which leave
// every command-line tool out. tools.h builds the rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/index.h"

namespace cli_detect {

enum class Classification : std::uint8_t { catalogued = 0, suspected = 1 };
std::string_view classification_text(Classification c);
std::string_view capability_text(catalog::AiCapability c);

struct AppStatusRow {
  std::string display_name;
  std::string bundle_id;
  std::string vendor;
  bool running = false;
  Classification classification = Classification::catalogued;
  catalog::AiCapability ai_capability = catalog::AiCapability::active;
  std::optional<std::string> logo_slug;
  std::optional<std::string> cli_binary;
  bool operator==(const AppStatusRow&) const = default;
};

// The row's JSON object, keys in the row's order, absent optional texts left out.
std::string write_app_status_row(const AppStatusRow& row);

// The snapshot's `apps` entry.
struct AppRow {
  std::string bundle_id;
  Classification classification = Classification::catalogued;
  bool installed = true;
  bool running = false;
  std::optional<std::string> app_version;
  std::optional<std::string> last_running_at;
  bool operator==(const AppRow&) const = default;
};

inline constexpr std::string_view kCliPrefix = "cli:";

// True when every pair of rows at the same position is equal; the caller compares the
// lengths first (lists of other lengths are never equal here).
bool same_rows(const std::vector<AppStatusRow>& a, const std::vector<AppStatusRow>& b);

using RowMap = std::map<std::string, AppStatusRow>;

// Every row under its bundle id; a later row replaces an earlier one.
void rows_into_map(const std::vector<AppStatusRow>& rows, RowMap& map);
// The same for the rows whose bundle id begins with "cli:", each with `running` set first.
void take_cli_prefixed(const std::vector<AppStatusRow>& rows, bool running, RowMap& map);

// The four maps of the AI-app state.
struct AiAppMaps {
  RowMap installed_apps;
  RowMap running_apps;
  RowMap installed_cli;
  RowMap running_cli;
};

// The merged sequence: installed apps not running, running apps, installed tools not
// running, running tools (each map in its order). `merged_rows_next` yields it one row a
// call from a cursor that starts at {}.
struct MergedCursor {
  int map = 0;
  std::optional<std::string> last_key;
};
std::optional<AppStatusRow> merged_rows_next(const AiAppMaps& maps, MergedCursor& cursor);
std::vector<AppStatusRow> merged_rows(const AiAppMaps& maps);
inline AppStatusRow clone_row(const AppStatusRow& row) { return row; }

// The desktop-app rows (no cli_binary, bundle id not beginning with "cli:") as `apps` rows.
std::vector<AppRow> collect_non_cli_rows(const std::vector<AppStatusRow>& rows);

// True when `name` (with `publisher`) matches a catalogued app that is not one of the
// catalogue's command-line tools: the matched name's slug equals no `cli_apps` slug. No
// match: false; no command-line entries, or no slug for the name: true.
bool catalog_match_allowed(const catalog::CatalogIndex& catalog, std::string_view name,
                           const std::optional<std::string>& publisher);

}  // namespace cli_detect
