#include "app/account/enrollment/browser.h"

#include <cstdlib>

#include "core/identity_checks/control_url.h"
#include "platform/error.h"
#include "platform/proc.h"

namespace enrollment {
namespace {

std::string lower_prefix(std::string_view s, std::size_t n) {
  std::string out(s.substr(0, n));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

base::Status xdg_open(const std::string& url) {
  const auto program = proc::find_on_path("xdg-open");
  if (!program) return base::fail("no program is registered for web links");
  proc::Command command;
  command.program = *program;
  command.args = {url};
  // The browser itself is never waited for.
  if (auto st = proc::start_detached(command, proc::Detached{}); !st)
    return base::fail("xdg-open could not be started: " + st.error().message);
  return {};
}

Opener http_get_opener(http::Client& client) {
  return [&client](const std::string& url) -> base::Status {
    if (!http::is_loopback_url(url)) return base::fail("only loopback links are opened by HTTP");
    http::Request request;
    request.method = "GET";
    request.url = url;
    request.timeout_ms = 10'000;
    auto answer = client.send(request);
    if (!answer) return base::fail(answer.error().message);
    return {};
  };
}

Opener process_opener() {
  const char* choice = std::getenv("TARVIK_SIGNIN_OPENER");
  if (control_url::development_configuration() && choice != nullptr && std::string_view(choice) == "http-get")
    return http_get_opener(http::default_client());
  return [](const std::string& url) { return xdg_open(url); };
}

base::Status open_in_browser(std::string_view url, const Opener& opener) {
  const bool https = url.size() >= 8 && lower_prefix(url, 8) == "https://";
  const bool http = url.size() >= 7 && lower_prefix(url, 7) == "http://";
  if (!https && !http) return base::fail("not an http(s) link");
  if (url.find('\0') != std::string_view::npos) return base::fail("the link contains a NUL character");
  if (!opener) return base::fail("no program is registered for web links");
  return opener(std::string(url));
}

base::Status open_in_browser(std::string_view url) { return open_in_browser(url, process_opener()); }

}  // namespace enrollment
