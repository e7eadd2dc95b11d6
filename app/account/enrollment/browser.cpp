#include "app/account/enrollment/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/identity_checks/control_url.h"
#include "platform/error.h"

extern char** environ;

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
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return base::fail("xdg-open could not be started");
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return base::fail("xdg-open could not be started");
  }
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == ENOENT) return base::fail("no program is registered for web links");
  if (rc != 0) return base::fail("xdg-open could not be started: " + platform::os_error(rc).error().message);
  // The child is reaped in the background; the browser itself is never waited for.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
