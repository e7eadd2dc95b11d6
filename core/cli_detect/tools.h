// Which AI command-line tool a file or a process belongs to, and the rows that say so.
//
// Four catalogue entries take part, each with a built-in definition (`tool_definition`):
// codex-cli, gemini-cli and copilot-cli by their npm packages, cursor-cli by its version
// folders, extra names and the versioned name prefix "agent-host-" ("agent" is too
// generic to tell the tool by name). Claude Code has no definition: it never gives a row
// here. The names to search and to match come from the catalogue's `cli_binaries` and the
// definitions (`cli_names`); a file or process then passes the tests below, and
// `rows_from_hits` makes at most one installed and one running row per tool, in catalogue
// order. The row record (AppStatusRow) and the operations on row lists are rows.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/index.h"
#include "core/cli_detect/rows.h"

namespace cli_detect {

struct CliToolDefinition {
  std::string_view slug;
  std::optional<std::string_view> npm_package;
  std::vector<std::string_view> version_folders;  // written with "/"
  std::vector<std::string_view> extra_names;
  std::vector<std::string_view> generic_names;
  std::optional<std::string_view> name_prefix;
};

// The definition of `slug`, or none. The table is the same on both platforms.
const CliToolDefinition* tool_definition(bool windows, std::string_view slug);

struct CliNames {
  std::vector<std::string> search_names;  // files to look for
  std::vector<std::string> match_names;   // names that identify a process
  std::vector<std::string> name_prefixes;
  bool operator==(const CliNames&) const = default;
};

CliNames cli_names(bool windows, const catalog::CatalogIndex& catalog);

// The prefilter of running processes: the normalised name equals a match name, or strictly
// extends a name prefix.
bool name_matches_cli_names(const CliNames& names, bool windows, std::string_view process_name);

// True for the normalised names of the tools (codex, aider, claude, gemini, ollama,
// copilot, cursor-agent), and for "node" only when `id` is in `ids`.
bool is_ai_cli_process_name(std::string_view name, std::uint32_t id, const std::vector<std::uint32_t>& ids);

// The path lies inside the tool's npm package folder or one of its version folders.
bool path_in_tool_folders(bool windows, const CliToolDefinition& definition, std::string_view path);

// The executable name is one of the tool's names that is not generic.
bool name_matches_tool(bool windows, const std::vector<std::string>& cli_binaries, const CliToolDefinition& definition,
                       std::string_view executable_name);

// One running process as the scan hands it over. On Linux a process has two names (the
// name it was started as and its image's file name); a test on the name passes when
// either does. `arguments` are filled only for the script hosts node and bun, each
// absolute argument followed by its resolved path when the scan could resolve it.
struct CliProcessHit {
  std::string exe_name;
  std::optional<std::string> other_name;
  std::vector<std::string> arguments;
  std::optional<std::string> image_path;
  bool operator==(const CliProcessHit&) const = default;
};

bool process_matches_tool(bool windows, const catalog::CatalogCliApp& entry, const CliProcessHit& hit);

struct CliRows {
  std::vector<AppStatusRow> file_rows;
  std::vector<AppStatusRow> process_rows;
  bool operator==(const CliRows&) const = default;
};

// The file paths are full paths of existing executables.
CliRows rows_from_hits(const catalog::CatalogIndex& catalog, bool windows, const std::vector<std::string>& files,
                       const std::vector<CliProcessHit>& processes);

AppStatusRow make_cli_row(const catalog::CatalogCliApp& entry, bool running);

}  // namespace cli_detect
