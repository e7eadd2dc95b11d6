// The windows' pages: the embedded front end's answer for a request under the application
// context's content security policy.
#pragma once

#include <functional>
#include <string_view>

#include "app/ui/assets/asset_server.h"
#include "base/result.h"

namespace lib {

// Answers a page's request for `path` (the part after the scheme's host, query removed);
// an error when no asset fits.
using PageSource = std::function<base::Result<assets::Answer>(std::string_view path)>;

// The pages of this build's embedded front end. Its server is made at the first request:
// the policy is the running program's context's (lib::current), which exists only once
// start-up has built it (before the first window); none serves pages without one.
PageSource context_pages();

}  // namespace lib
