// rdl-probe catalog-stats: the sizes of the indexes built from the embedded AI app catalogue.
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/catalog/catalog.h"
#include "tools/rdl-probe/probe.h"

namespace {

int catalog_stats(const std::vector<std::string>& args) {
  if (!args.empty()) return rdl_probe::fail("catalog-stats takes no arguments");
  auto built = catalog::build_index(catalog::embedded_text());
  if (!built) return rdl_probe::fail("catalogue does not build: " + built.error().message);
  const catalog::CatalogIndex& ix = *built;
  auto line = [](const char* name, std::size_t n) { std::printf("%s %zu\n", name, n); };
  line("rows", ix.rows.size());
  line("vendor_signers", ix.vendor_signers.size());
  line("package_families", ix.package_families.size());
  line("cli_apps", ix.cli_apps.size());
  line("windows_cli_binaries", ix.windows_cli_binaries.size());
  std::printf("windows_cli_binary_names %s\n", base::dump_compact(base::Json(ix.windows_cli_binaries)).c_str());
  line("apps", catalog::init_apps_a().size());
  line("slug_keys", catalog::init_slug_map().size());
  line("ai_domains", catalog::init_ai_domains().size());
  line("browser_extensions", catalog::init_browser_extensions().size());
  return 0;
}

}  // namespace

RDL_PROBE_COMMAND("catalog-stats", "(prints the index counts of the embedded AI app catalogue)", catalog_stats);
