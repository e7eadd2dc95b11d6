#include "app/agent/windowed/windowed.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/account/enrollment/browser.h"
#include "app/agent/state/app.h"
#include "app/ui/context/context.h"
#include "core/identity_checks/control_url.h"
#include "core/logging/logging.h"
#include "platform/gtk/shell_gtk.h"

namespace windowed {
namespace {

// GLib's log domain as the line's target ("glib" for messages without one).
void library_log(int level, std::string_view domain, std::string_view message) {
  const std::string target = domain.empty() ? std::string("glib") : std::string(domain);
  switch (level) {
    case 0: logging::error(target, message); break;
    case 1: logging::warn(target, message); break;
    case 2: logging::info(target, message); break;
    default: logging::debug(target, message); break;
  }
}

// The page probe of the development configuration, for whole-program tests: with
// TARVIK_DEVELOPMENT=1 and TARVIK_PAGE_PROBE naming a FIFO, each line read from it is a
// request {"window": label, "script": body} (the body of an async function run in that
// window's page) or {"window": label, "menu": true} (the labels of its menu bar), and each
// is answered by one line {"ok": true, "value": …} or {"ok": false, "error": …} on
// standard output, in the order the answers come.
void answer_probe(const base::Json& answer) {
  static std::mutex mu;
  const std::string line = answer.dump() + "\n";
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void run_page_probe(platform::shell::GtkShell* shell, std::string fifo) {
  for (;;) {
    std::ifstream in(fifo);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
      auto request = base::parse_strict(line);
      const std::string* window = request && request->is_object() ? base::find_string(*request, "window") : nullptr;
      if (!window) {
        answer_probe(base::Json{{"ok", false}, {"error", "a request is {\"window\":…,\"script\"|\"menu\":…}"}});
        continue;
      }
      if (const std::string* script = base::find_string(*request, "script")) {
        shell->evaluate_in_page(*window, *script, [](base::Result<std::string> r) {
          if (!r) return answer_probe(base::Json{{"ok", false}, {"error", r.error().message}});
          auto value = base::parse_strict(*r);
          if (!value) return answer_probe(base::Json{{"ok", false}, {"error", "the value is not JSON"}});
          answer_probe(base::Json{{"ok", true}, {"value", std::move(*value)}});
        });
        continue;
      }
      base::Json menus = base::Json::array();
      for (const auto& sub : shell->menu_bar_labels(*window)) menus.push_back(base::Json(sub));
      answer_probe(base::Json{{"ok", true}, {"value", std::move(menus)}});
    }
  }
}

}  // namespace

base::Result<std::unique_ptr<platform::shell::Shell>> make_shell(lib::PageSource pages) {
  platform::shell::GtkShellOptions o;
  o.quit_on_signals = true;
  o.serve = [pages = std::move(pages)](std::string_view path) -> std::optional<platform::shell::SchemeResponse> {
    if (!pages) return std::nullopt;
    auto answer = pages(path);
    if (!answer) return std::nullopt;
    platform::shell::SchemeResponse r;
    r.status = answer->status;
    r.content_type = std::move(answer->content_type);
    r.body = std::move(answer->body);
    if (answer->csp) r.headers.emplace_back("Content-Security-Policy", *answer->csp);
    return r;
  };
  o.open_external = [](std::string_view url) {
    // The address without its query: the line says which page, not what it carries.
    logging::info(lib::kLogTarget, "shell: opening " + std::string(url.substr(0, url.find_first_of("?#"))) +
                                       " in the browser");
    if (auto st = enrollment::open_in_browser(url); !st)
      logging::warn(lib::kLogTarget, "could not open a page in the browser: " + st.error().message);
  };
  o.version = std::string(lib::kAppVersion);
  o.window_icon_png = std::string(lib::embedded_icon_png());
  o.notice = [](std::string_view line) { logging::warn(lib::kLogTarget, line); };
  o.library_log = library_log;
  auto shell = platform::shell::GtkShell::create(std::move(o));
  if (!shell) return std::unexpected(shell.error());
  if (const char* probe = std::getenv("TARVIK_PAGE_PROBE"); probe && *probe && control_url::development_configuration()) {
    logging::warn(lib::kLogTarget, std::string("development: the page probe reads ") + probe);
    std::thread(run_page_probe, shell->get(), std::string(probe)).detach();
  }
  return std::unique_ptr<platform::shell::Shell>(std::move(*shell));
}

}  // namespace windowed

extern "C" __attribute__((visibility("default"))) void tarvik_windowed_make_shell(lib::PageSource pages, windowed::ShellResult* out) {
  *out = windowed::make_shell(std::move(pages));
}
