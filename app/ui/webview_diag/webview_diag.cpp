#include "app/ui/webview_diag/webview_diag.h"

#include "core/logging/logging.h"

namespace webview_diag {
namespace {

constexpr std::string_view kNames[] = {
    "browser process exited",      "render process exited",  "render process unresponsive",
    "frame render process exited", "utility process exited", "sandbox helper process exited",
    "GPU process exited",          "plugin process exited",  "plugin broker process exited",
};

}  // namespace

std::string_view failure_name(int kind) {
  if (kind < 0 || kind >= static_cast<int>(std::size(kNames))) return "unknown process exited";
  return kNames[kind];
}

void log_page_load(std::string_view label, platform::shell::PageLoadKind kind) {
  logging::info(kLogTarget, "window '" + std::string(label) + "': page load " +
                                (kind == platform::shell::PageLoadKind::started ? "started" : "finished"));
}

void on_process_failed(std::string_view label, std::optional<int> kind) {
  const int k = kind.value_or(-1);
  logging::error(kLogTarget, "window '" + std::string(label) + "': " + std::string(platform::shell::kWebEngineName) +
                                 " failure: " + std::string(failure_name(k)) +
                                 " (kind " + std::to_string(k) + ")");
}

Diagnostics::Diagnostics(platform::shell::Shell& shell) {
  shell.set_page_load_handler(log_page_load);
  shell.set_process_failure_handler([this](const platform::shell::ProcessFailure& f) { on_failure(f); });
}

void Diagnostics::install_failure_handler(std::string_view label) {
  std::lock_guard lock(mu_);
  labels_.emplace(label);
}

void Diagnostics::on_failure(const platform::shell::ProcessFailure& failure) {
  {
    std::lock_guard lock(mu_);
    if (!labels_.count(failure.label)) return;
  }
  on_process_failed(failure.label, failure.kind);
}

}  // namespace webview_diag
