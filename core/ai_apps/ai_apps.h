// The picture of the AI apps on the device that the sensor sink keeps: catalogued or
// suspected apps among the installed applications, those whose processes run, and the AI
// command-line tools the CLI scan found installed or running. The rows and their maps are
// the command-line tool detection's (core/cli_detect/rows.h), so the status views and the
// CLI scan read the same records. The status views read `summary`; every change of it is
// logged once as `summary_text` (by the sink, app/observe/hooks_ffi/).
//
// Everything here is pure and expects the caller to hold the sensor lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/index.h"
#include "core/cli_detect/rows.h"

namespace ai_apps {

using AiAppRow = cli_detect::AppStatusRow;
using RowMap = cli_detect::RowMap;
// installed_apps (replaced by each installed-app sweep), running_apps (from the app
// events), installed_cli and running_cli (replaced by each CLI scan).
using AiAppsState = cli_detect::AiAppMaps;

// What an app is matched with.
struct AppIdentity {
  std::string bundle_id;                     // executable identity, or the installed app's name
  std::optional<std::string> team_id;        // the publisher
  std::optional<std::string> display_name;   // absent for running processes
  // An installed app's program as its running process is named (a desktop entry's
  // program); the app is known by it when the catalogue knows the app's own name only in
  // part or not at all.
  std::optional<std::string> program{};
};

// The row of a catalogued (exact) or suspected (partial) app; none for an app the
// catalogue does not know.
std::optional<AiAppRow> running_entry(const catalog::CatalogIndex& catalog, const AppIdentity& app, bool running);
// running_entry with running true, but none for a suspected app.
std::optional<AiAppRow> seen_entry(const catalog::CatalogIndex& catalog, const AppIdentity& app);

// Stores the row as running; a row named only by its bundle id takes the display name of
// the installed row with the same bundle id.
void mark_running(AiAppsState& state, AiAppRow row);
void mark_stopped(AiAppsState& state, std::string_view bundle_id);
// Rebuilds both CLI maps from the scan's rows; only rows whose bundle id begins with
// "cli:" take part, running false in installed_cli and true in running_cli.
void merge_cli(AiAppsState& state, const std::vector<AiAppRow>& installed, const std::vector<AiAppRow>& running);
// The rows (running false) of the installed apps the catalogue knows, first per bundle id.
// An app whose name is not catalogued (unknown, or known with another publisher) takes
// the catalogued row of its program when there is one, so that the installed app and its
// running process are one row.
std::vector<AiAppRow> installed_rows(const catalog::CatalogIndex& catalog, const std::vector<AppIdentity>& apps);
void replace_installed(AiAppsState& state, std::vector<AiAppRow> rows);
// The running rows in bundle id order.
std::vector<AiAppRow> catalogue_rows(const AiAppsState& state);

// The slug of a bundle id (catalog::slug_for_name).
using SlugLookup = std::function<std::optional<std::string>(std::string_view bundle_id)>;
SlugLookup catalogue_slugs();

// The merged rows (cli_detect::merged_rows: an installed app or tool that runs is its
// running row only); catalogued rows with a slug kept once per slug (a running row before
// a stopped one, else the smaller bundle id); sorted by display name, then bundle id.
std::vector<AiAppRow> summary(const AiAppsState& state, const SlugLookup& slug_of = catalogue_slugs());
// "ai apps: N row(s)" and " | <name> = catalogued|suspected running|installed cli|app" per
// row; "=", "|" and control characters of the name written as "_".
std::string summary_text(const std::vector<AiAppRow>& rows);

}  // namespace ai_apps
