// The application context: the one record the shell needs before it opens the first
// window. Its configuration is app/ui/context/config.json, whose deployment values are
// build settings; the build checks it with the same reader the program uses (so a bad
// version, address, key or window pattern fails the build) and embeds the checked text,
// which the program reads once at start-up, on the start-up's 8 MiB thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/assets/asset_table.h"
#include "base/json.h"
#include "base/result.h"
#include "core/app_config/app_config.h"

namespace lib {

using app_config::AppConfig;
using app_config::PackageInfo;
using app_config::ResourceTexts;
using app_config::SemVer;
using app_config::WindowConfig;

class AppContext {
 public:
  AppContext(AppConfig config, const assets::AssetTable* table, std::optional<std::string> icon_png)
      : config_(std::move(config)), table_(table), icon_(std::move(icon_png)) {}

  const std::string& product_name() const { return config_.product_name; }
  const std::string& version() const { return config_.version; }
  const SemVer& semver() const { return config_.semver; }
  const std::string& identifier() const { return config_.identifier; }
  const std::vector<WindowConfig>& windows() const { return config_.windows; }
  const WindowConfig* window(std::string_view label) const;
  const std::string& csp() const { return config_.csp; }
  const std::string& dev_url() const { return config_.dev_url; }
  const std::string& frontend_dist() const { return config_.frontend_dist; }
  const std::vector<std::string>& bundle_icons() const { return config_.bundle_icons; }
  // The configuration of one component ("deep-link", "updater"); none when it has none.
  std::optional<base::Json> component(std::string_view name) const;
  const PackageInfo& package() const { return config_.package; }
  const ResourceTexts& resources() const { return config_.resources; }
  // The default window icon: a 256-pixel PNG, none when it did not decode.
  const std::optional<std::string>& default_icon_png() const { return icon_; }
  const assets::AssetTable* assets() const { return table_; }
  // True only for a granted operation asked by a page of a window whose label matches
  // one of the access patterns (`main`, `settings`).
  bool allows(std::string_view window_label, std::string_view operation) const;

 private:
  AppConfig config_;
  const assets::AssetTable* table_;
  std::optional<std::string> icon_;
};

// The checked configuration text of this build and its embedded default icon.
std::string_view embedded_config_text();
std::string_view embedded_icon_png();

// lib::generated_context: builds the context from this build's configuration and the
// given asset table; logs a Warn line when the icon does not decode.
base::Result<AppContext> generated_context(const assets::AssetTable& table);

// The context of the running program, once start-up has built it; nullptr before.
const AppContext* current();
// Makes `context` the running program's (start-up does this once).
void install_current(AppContext context);

}  // namespace lib
