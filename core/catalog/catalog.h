// The AI app catalogue: the embedded document of known AI apps, the indexes built from it
// and the matchers that recognise an installed or running copy of an app.
//
//   index.h     ContractDoc, CatalogIndex: typed reading, validation, flattening
//   lookups.h   name-to-slug map, bundle ids of one app, publishers of an app, AI domain set,
//               browser extension set, contains_trimmed
//   app_json.h  cursors over the apps' `domains` and `browser_extensions` JSON values
//   match.h     name/publisher matcher, certificate subject, paths, package families and
//               publishers, running-process diff
//   provider.h  rdl::envelope::provider_name, rdl::classify::account_kind_for_plan,
//               provider_fields_for_row
//
// Every process-wide value is built once on first use from the one embedded text and is
// read without locks afterwards; the typed reading (index.h) and the generic JSON reading
// (app_json.h, apps_from_text) parse that text independently, so an entry the typed reader
// refuses empties the typed lookups only.
//
// Names other modules call, and what answers them here:
//
//   catalog::load_embedded_index          load_embedded_index (index.h)
//   catalog::init_index                   init_index (index.h); also the index of the
//                                         installed-software scan and the process and file
//                                         descriptions: all holders share one instance
//   CatalogIndex::package_family_names    CatalogIndex::package_families
//   CatalogIndex::cli_binary_names        CatalogIndex::windows_cli_binaries
//   CatalogIndex (vendor publishers)      CatalogIndex::vendor_signers
//   CatalogRow name / publisher / capable CatalogRow::key / signer / ai_capability
//   CliCatalogEntry                       CatalogCliApp
//   catalog::find_app_by_name_and_publisher (index, name, publisher)
//                                         find_app_by_name_and_publisher (match.h); callers
//                                         that only ask whether a row was found, or treat
//                                         both kinds of match alike, use is_match
//   catalog::find_app_by_name_and_publisher (name, publisher)
//                                         adapter below, over init_index()
//   catalog::slug_for_name                slug_for_name (lookups.h)
//   catalog::related_names_for_slug       related_names_for_slug (lookups.h)
//   catalog::contains_trimmed             contains_trimmed (lookups.h)
//   catalog::publisher_from_subject       publisher_from_subject (match.h)
//   catalog::resolve_slug                 adapter below: publisher_for_package (match.h)
//   catalog::slug_by_package_family       adapter below: package_family_for_path (match.h)
//   catalog::match_package_family_name    match_package_family_name (match.h), result
//                                         AppIdentity; arguments (candidate or product name,
//                                         product name or package family, file name,
//                                         publisher)
//   catalog::match_installed_app          match_installed_app (match.h)
//   catalog::match_running_processes      match_running_processes (match.h), the diff state
//                                         is ProcessPresenceTable, the snapshot entries
//                                         SessionProcess
//   catalog::match_running_processes_default
//                                         match_running_processes_default (match.h)
//   catalog::init_apps_b                  adapter below: init_ai_domains (lookups.h)
//   catalog::init_sorted_names_for_slug   init_sorted_names_for_slug (lookups.h)
//   catalog::read_catalog_apps            read_catalog_apps (app_json.h); its one-time holder
//                                         is init_browser_extensions (lookups.h)
//   catalog::collect_app_domains, next_app_domain, next_lowercased_domain,
//   lowercase_string_value, next_browser_extension, extension_browser_id_pair
//                                         the same names (app_json.h)
//   catalog::provider_fields_for_row      provider_fields_for_row (provider.h), over
//                                         SnapshotAccountRow
//   rdl::envelope::provider_name          provider_name (provider.h)
//   rdl::classify::provider_record        adapter below: account_kind_for_plan (provider.h)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/app_json.h"
#include "core/catalog/index.h"
#include "core/catalog/lookups.h"
#include "core/catalog/match.h"
#include "core/catalog/provider.h"

namespace catalog {

// find_app_by_name_and_publisher over the process-wide index.
inline CatalogMatch find_app_by_name_and_publisher(std::string_view name, std::optional<std::string_view> signer) {
  return find_app_by_name_and_publisher(init_index(), name, signer);
}

// The publisher to record for an installed package.
inline std::optional<std::string> resolve_slug(const CatalogIndex& index, std::string_view family, int origin,
                                               std::optional<std::string_view> publisher) {
  return publisher_for_package(index, family, origin, publisher);
}

// The catalogued package family of an unpackaged executable's path.
inline std::optional<std::string> slug_by_package_family(const CatalogIndex& index, std::string_view path,
                                                         std::optional<std::string_view> publisher) {
  return package_family_for_path(index, path, publisher);
}

// The process-wide AI domain set.
inline const DomainSet& init_apps_b() { return init_ai_domains(); }

}  // namespace catalog

namespace rdl::classify {

inline std::optional<std::string> provider_record(std::string_view provider, std::string_view plan) {
  return account_kind_for_plan(provider, plan);
}

}  // namespace rdl::classify
