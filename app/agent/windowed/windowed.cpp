#include "app/agent/windowed/windowed.h"

#include <cstdlib>
#include <mutex>

#include "app/account/enrollment/browser.h"
#include "app/agent/state/app.h"
#include "app/ui/assets/asset_server.h"
#include "app/ui/assets/asset_table.h"
#include "app/ui/context/context.h"
#include "core/logging/logging.h"
#include "platform/gtk/shell_gtk.h"

namespace windowed {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The pages' server, made at the first request: the policy is the application context's,
// which exists only once start-up has built it (before the first window).
class PageServer {
 public:
  std::optional<platform::shell::SchemeResponse> serve(std::string_view path) {
    const assets::AssetServer& server = get();
    auto answer = server.serve("/" + std::string(path));
    if (!answer) return std::nullopt;
    platform::shell::SchemeResponse r;
    r.status = answer->status;
    r.content_type = std::move(answer->content_type);
    r.body = std::move(answer->body);
    if (answer->csp) r.headers.emplace_back("Content-Security-Policy", *answer->csp);
    return r;
  }

 private:
  const assets::AssetServer& get() {
    std::lock_guard lock(mu_);
    if (!server_) {
      const lib::AppContext* c = lib::current();
      server_ = std::make_unique<assets::AssetServer>(assets::embedded_table(),
                                                      c ? std::optional<std::string>(c->csp()) : std::nullopt);
    }
    return *server_;
  }
  std::mutex mu_;
  std::unique_ptr<assets::AssetServer> server_;
};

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

}  // namespace

base::Result<std::unique_ptr<platform::shell::Shell>> make_shell() {
  if (!platform::shell::windowed_session(env_value)) return std::unique_ptr<platform::shell::Shell>();
  auto pages = std::make_shared<PageServer>();
  platform::shell::GtkShellOptions o;
  o.quit_on_signals = true;
  o.serve = [pages](std::string_view path) { return pages->serve(path); };
  o.open_external = [](std::string_view url) {
    if (auto st = enrollment::open_in_browser(url); !st)
      logging::warn(lib::kLogTarget, "could not open a page in the browser: " + st.error().message);
  };
  o.version = std::string(lib::kAppVersion);
  o.window_icon_png = std::string(lib::embedded_icon_png());
  o.notice = [](std::string_view line) { logging::warn(lib::kLogTarget, line); };
  o.library_log = library_log;
  auto shell = platform::shell::GtkShell::create(std::move(o));
  if (!shell) return std::unexpected(shell.error());
  return std::unique_ptr<platform::shell::Shell>(std::move(*shell));
}

}  // namespace windowed
