// Opening http(s) links in the user's default browser. The opener is injectable: the
// agent uses xdg-open; tests and the development configuration can hand the link to a
// function of their own (for example an HTTP GET to the stand-in control plane, which then
// plays the browser).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/http/http_client.h"

namespace enrollment {

// Opens a checked link; an error text when it could not.
using Opener = std::function<base::Status(const std::string& url)>;

// Starts `xdg-open <url>` (no shell, standard streams on /dev/null, its own process
// group) and does not wait for the browser. A missing xdg-open is "no program is
// registered for web links".
base::Status xdg_open(const std::string& url);

// An opener that sends a GET for the link and ignores the answer; it refuses links that
// are not loopback URLs. For the development configuration and tests.
Opener http_get_opener(http::Client& client);

// The opener of this process: xdg-open, or, in the development configuration
// (TARVIK_DEVELOPMENT=1) with TARVIK_SIGNIN_OPENER=http-get, http_get_opener.
Opener process_opener();

// The link must begin with "https://" or "http://" in any letter case ("not an http(s)
// link") and hold no NUL ("the link contains a NUL character"); then the opener runs.
base::Status open_in_browser(std::string_view url, const Opener& opener);
base::Status open_in_browser(std::string_view url);

}  // namespace enrollment
