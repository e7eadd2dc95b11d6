// The AI app catalogue document (typed reading and validation) and CatalogIndex, the
// flattened form the matchers search. See catalog.h for the whole surface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace catalog {

enum class AiCapability : int {
  active = 0,   // the app is an AI app
  capable = 1,  // a general app with AI features; exempt from enforcement at launch
};

// One catalogue entry as the typed reader sees it. Keys not named here are skipped.
struct ContractApp {
  std::optional<std::string> slug;
  std::string display_name;
  std::string vendor;
  AiCapability ai_capability = AiCapability::active;
  std::optional<std::string> logo_slug;
  std::vector<std::string> bundle_ids;
  std::vector<std::string> team_ids;
  std::vector<std::string> windows_publishers;
  std::vector<std::string> windows_package_family_names;
  std::vector<std::string> windows_product_names;
  std::vector<std::string> linux_executables;
  std::vector<std::string> cli_binaries;
};

// The typed document.
struct ContractDoc {
  std::vector<std::string> vendor_team_ids;
  std::vector<std::string> windows_vendor_publishers;
  std::vector<ContractApp> apps;
};

// One (key, signer) pair: a bundle identifier with a team identifier, or a package family
// name or product name with a Windows publisher; or a Linux executable's file name with no
// signer (an empty `signer`).
struct CatalogRow {
  std::string key;
  std::string signer;
  std::string vendor;
  std::string display_name;
  std::optional<std::string> logo_slug;
  AiCapability ai_capability = AiCapability::active;

  // The names some callers use for these fields.
  const std::string& name() const { return key; }
  const std::string& publisher() const { return signer; }
  bool capable() const { return ai_capability == AiCapability::capable; }

  friend bool operator==(const CatalogRow&, const CatalogRow&) = default;
};

// A catalogued command-line tool (an app with a slug and at least one CLI binary).
struct CatalogCliApp {
  std::string slug;
  std::string display_name;
  std::string vendor;
  std::vector<std::string> cli_binaries;
  std::optional<std::string> logo_slug;

  friend bool operator==(const CatalogCliApp&, const CatalogCliApp&) = default;
};
using CliCatalogEntry = CatalogCliApp;

// The validated, flattened catalogue. Immutable once built; owns all its texts.
struct CatalogIndex {
  std::vector<CatalogRow> rows;
  std::vector<std::string> vendor_signers;
  std::vector<std::string> package_families;
  std::vector<CatalogCliApp> cli_apps;
  std::vector<std::string> windows_cli_binaries;

  // The names some callers use for these lists.
  const std::vector<std::string>& package_family_names() const { return package_families; }
  const std::vector<std::string>& cli_binary_names() const { return windows_cli_binaries; }
  const std::vector<std::string>& windows_vendor_publishers() const { return vendor_signers; }

  bool empty() const {
    return rows.empty() && vendor_signers.empty() && package_families.empty() && cli_apps.empty() &&
           windows_cli_binaries.empty();
  }

  friend bool operator==(const CatalogIndex&, const CatalogIndex&) = default;
};

// The catalogue text the program carries (one text serves every holder).
std::string_view embedded_text();

// Strict typed reading: JSON with nesting depth at most 128 and only JSON white space after
// the value; a member named twice is an error; unknown keys are skipped. `apps`,
// `display_name` and `vendor` are required; lists default to empty, optional texts accept
// null; `ai_capability` is "active" (the default) or "capable".
base::Result<ContractDoc> parse_doc(std::string_view text);

// parse_doc plus the two entry rules, then the flattening. The first failing entry fails
// the whole build with "<display name>: bundle_ids without team_ids" or "<display name>:
// windows_package_family_names / windows_product_names without windows_publishers".
base::Result<CatalogIndex> build_index(std::string_view text);

// build_index, with an index of five empty lists in place of any error (the error is
// dropped without a trace).
CatalogIndex build_index_or_empty(std::string_view text);

// build_index_or_empty over the embedded text.
CatalogIndex load_embedded_index();

// The process-wide index, built like load_embedded_index on first use (concurrent first
// callers wait for the one build) and kept for the life of the process.
const CatalogIndex& init_index();

}  // namespace catalog
