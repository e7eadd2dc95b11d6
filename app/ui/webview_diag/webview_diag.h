// Webview diagnostics: one info line when a page of any window starts and finishes loading,
// and one error line when the web engine loses a process of a window that has the failure
// handler. It observes only: nothing is reloaded, recreated or restarted. Every line is
// written under the target `webview`.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace webview_diag {

inline constexpr std::string_view kLogTarget = "webview";

// The name of a process-failure kind: 0 to 8 as the engine numbers them, anything else
// (and -1, a kind that could not be read) "unknown process exited".
std::string_view failure_name(int kind);

// "window '<label>': page load started|finished".
void log_page_load(std::string_view label, platform::shell::PageLoadKind kind);
// "window '<label>': <web engine> failure: <name> (kind <n>)"; none reads as -1.
void on_process_failed(std::string_view label, std::optional<int> kind);

// The page-load hook of every window and the failure handler of the windows it was
// installed on, attached to one shell.
class Diagnostics {
 public:
  // Sets the shell's page-load and process-failure hooks; the object must outlive them.
  explicit Diagnostics(platform::shell::Shell& shell);
  // Failures of this window are logged from now on; a window without it is not observed.
  void install_failure_handler(std::string_view label);

 private:
  void on_failure(const platform::shell::ProcessFailure& failure);
  std::mutex mu_;
  std::set<std::string, std::less<>> labels_;
};

}  // namespace webview_diag
