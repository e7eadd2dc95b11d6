#include "core/catalog/index.h"

#include <algorithm>
#include <utility>

#include "base/embed.h"
#include "base/json.h"

TARVIK_EMBEDDED(tarvik_ai_app_catalog)

namespace catalog {
namespace {

using base::Json;

std::string where(std::string_view field, long app) {
  std::string w = "`" + std::string(field) + "`";
  if (app >= 0) w += " of apps[" + std::to_string(app) + "]";
  return w;
}

base::Status read_text(const Json& obj, std::string_view field, long app, std::string& out) {
  const Json* v = base::find_member(obj, field);
  if (v == nullptr) return base::fail("missing field " + where(field, app));
  if (!v->is_string()) return base::fail("invalid type for " + where(field, app) + ", expected a string");
  out = v->get<std::string>();
  return {};
}

base::Status read_optional_text(const Json& obj, std::string_view field, long app,
                                std::optional<std::string>& out) {
  const Json* v = base::find_member(obj, field);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string())
    return base::fail("invalid type for " + where(field, app) + ", expected a string or null");
  out = v->get<std::string>();
  return {};
}

base::Status read_list(const Json& obj, std::string_view field, long app, std::vector<std::string>& out) {
  const Json* v = base::find_member(obj, field);
  if (v == nullptr) return {};
  if (!v->is_array())
    return base::fail("invalid type for " + where(field, app) + ", expected a list of strings");
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (!e.is_string())
      return base::fail("invalid type in " + where(field, app) + ", expected a list of strings");
    out.push_back(e.get<std::string>());
  }
  return {};
}

base::Status read_capability(const Json& obj, long app, AiCapability& out) {
  const Json* v = base::find_member(obj, "ai_capability");
  if (v == nullptr) return {};
  if (!v->is_string())
    return base::fail("invalid type for " + where("ai_capability", app) + ", expected a string");
  const auto& s = v->get_ref<const std::string&>();
  if (s == "active") {
    out = AiCapability::active;
  } else if (s == "capable") {
    out = AiCapability::capable;
  } else {
    return base::fail("unknown variant `" + s + "` for " + where("ai_capability", app) +
                      ", expected `active` or `capable`");
  }
  return {};
}

base::Result<ContractApp> read_app(const Json& v, long i) {
  if (!v.is_object()) return base::fail("invalid type for apps[" + std::to_string(i) + "], expected an object");
  ContractApp a;
  base::Status st;
  if (!(st = read_optional_text(v, "slug", i, a.slug))) return std::unexpected(st.error());
  if (!(st = read_text(v, "display_name", i, a.display_name))) return std::unexpected(st.error());
  if (!(st = read_text(v, "vendor", i, a.vendor))) return std::unexpected(st.error());
  if (!(st = read_capability(v, i, a.ai_capability))) return std::unexpected(st.error());
  if (!(st = read_optional_text(v, "logo_slug", i, a.logo_slug))) return std::unexpected(st.error());
  const std::pair<std::string_view, std::vector<std::string>*> lists[] = {
      {"bundle_ids", &a.bundle_ids},
      {"team_ids", &a.team_ids},
      {"windows_publishers", &a.windows_publishers},
      {"windows_package_family_names", &a.windows_package_family_names},
      {"windows_product_names", &a.windows_product_names},
      {"linux_executables", &a.linux_executables},
      {"cli_binaries", &a.cli_binaries},
  };
  for (const auto& [name, dest] : lists)
    if (!(st = read_list(v, name, i, *dest))) return std::unexpected(st.error());
  return a;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void push_unique(std::vector<std::string>& list, const std::string& s) {
  if (!contains(list, s)) list.push_back(s);
}

CatalogRow make_row(const ContractApp& app, const std::string& key, const std::string& signer) {
  return CatalogRow{key, signer, app.vendor, app.display_name, app.logo_slug, app.ai_capability};
}

}  // namespace

std::string_view embedded_text() { return tarvik_ai_app_catalog_view(); }

base::Result<ContractDoc> parse_doc(std::string_view text) {
  auto parsed = base::parse_strict(text, base::kDefaultJsonDepth);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& root = *parsed;
  if (!root.is_object()) return base::fail("invalid type for the catalogue, expected an object");
  ContractDoc doc;
  base::Status st;
  if (!(st = read_list(root, "vendor_team_ids", -1, doc.vendor_team_ids))) return std::unexpected(st.error());
  if (!(st = read_list(root, "windows_vendor_publishers", -1, doc.windows_vendor_publishers)))
    return std::unexpected(st.error());
  const Json* apps = base::find_member(root, "apps");
  if (apps == nullptr) return base::fail("missing field `apps`");
  if (!apps->is_array()) return base::fail("invalid type for `apps`, expected a list of apps");
  doc.apps.reserve(apps->size());
  long i = 0;
  for (const Json& v : *apps) {
    auto app = read_app(v, i++);
    if (!app) return std::unexpected(app.error());
    doc.apps.push_back(std::move(*app));
  }
  return doc;
}

base::Result<CatalogIndex> build_index(std::string_view text) {
  auto doc = parse_doc(text);
  if (!doc) return std::unexpected(doc.error());

  CatalogIndex ix;
  ix.vendor_signers = doc->vendor_team_ids;
  for (const auto& p : doc->windows_vendor_publishers) push_unique(ix.vendor_signers, p);

  for (const ContractApp& app : doc->apps) {
    if (!app.bundle_ids.empty() && app.team_ids.empty())
      return base::fail(app.display_name + ": bundle_ids without team_ids");
    if ((!app.windows_package_family_names.empty() || !app.windows_product_names.empty()) &&
        app.windows_publishers.empty())
      return base::fail(app.display_name +
                        ": windows_package_family_names / windows_product_names without windows_publishers");

    for (const auto& bundle : app.bundle_ids)
      for (const auto& team : app.team_ids) ix.rows.push_back(make_row(app, bundle, team));
    for (const auto* names : {&app.windows_package_family_names, &app.windows_product_names})
      for (const auto& name : *names)
        for (const auto& publisher : app.windows_publishers) ix.rows.push_back(make_row(app, name, publisher));
    for (const auto& name : app.linux_executables) ix.rows.push_back(make_row(app, name, std::string()));

    if (app.slug && !app.cli_binaries.empty())
      ix.cli_apps.push_back(CatalogCliApp{*app.slug, app.display_name, app.vendor, app.cli_binaries, app.logo_slug});
    if (!app.windows_product_names.empty())
      for (const auto& bin : app.cli_binaries) push_unique(ix.windows_cli_binaries, bin);
    for (const auto& family : app.windows_package_family_names) push_unique(ix.package_families, family);
  }
  return ix;
}

CatalogIndex build_index_or_empty(std::string_view text) {
  auto ix = build_index(text);
  if (!ix) return CatalogIndex{};
  return std::move(*ix);
}

CatalogIndex load_embedded_index() { return build_index_or_empty(embedded_text()); }

const CatalogIndex& init_index() {
  static const CatalogIndex index = load_embedded_index();
  return index;
}

}  // namespace catalog
