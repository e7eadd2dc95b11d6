#include "app/ui/context/context.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/logging/logging.h"

namespace lib {
namespace {

constexpr std::string_view kContextLogTarget = "tarvik_desktop_lib";

std::atomic<const AppContext*> g_current{nullptr};
std::mutex g_current_mu;
std::unique_ptr<AppContext> g_holder;

}  // namespace

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config_.windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::optional<base::Json> AppContext::component(std::string_view name) const {
  const base::Json* v = base::find_member(config_.components, name);
  if (!v) return std::nullopt;
  return *v;
}

bool AppContext::allows(std::string_view window_label, std::string_view operation) const {
  const bool label_ok = std::any_of(config_.access_windows.begin(), config_.access_windows.end(),
                                    [&](const std::string& p) { return app_config::label_matches(p, window_label); });
  return label_ok && std::binary_search(config_.access_operations.begin(), config_.access_operations.end(), operation);
}

base::Result<AppContext> generated_context(const assets::AssetTable& table) {
  auto config = app_config::parse_config(embedded_config_text());
  if (!config) return base::fail("the configuration of this build is broken: " + config.error().message);
  std::optional<std::string> icon{std::string(embedded_icon_png())};
  if (auto st = app_config::check_png(*icon, 256); !st) {
    logging::warn(kContextLogTarget, "failed to load the default window icon from the application icon resource: " + st.error().message);
    icon.reset();
  }
  return AppContext(std::move(*config), &table, std::move(icon));
}

const AppContext* current() { return g_current.load(std::memory_order_acquire); }

void install_current(AppContext context) {
  std::lock_guard lock(g_current_mu);
  auto fresh = std::make_unique<AppContext>(std::move(context));
  g_current.store(fresh.get(), std::memory_order_release);
  // An earlier context (tests build several) stays alive: readers may still hold it.
  static std::vector<std::unique_ptr<AppContext>> kept;
  if (g_holder) kept.push_back(std::move(g_holder));
  g_holder = std::move(fresh);
}

}  // namespace lib
