// What the program answers for a service member that this platform does not serve. The
// composition root (app/agent/desktop/) starts from these and replaces each service by its
// real implementation; a wrapper that serves only some members of an interface passes the
// rest to one of these. Every member answers in so many words: it logs once per member
// "not served: <module>.<operation> is not served on this platform" (warn) and returns
// the named neutral value below, never a made-up success.
//
// Answers: thread bodies return at once; the special modes exit 1 (the job cannot be
// done); `is_host_launch` false; `is_enrolled` false and `read_state` not_found; no URL,
// token or policy; `policy_levels` kNotServedPolicyWord (inactive, unenrolled);
// `wait_refresh_idle` true (nothing is in flight); `url_for` the empty text;
// `tool_install_locations` 0; `update_row_text` the empty text; a failed Status with
// kNotServedText.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/agent/services/services.h"

namespace services::not_served {

inline constexpr std::string_view kNotServedText = "not served on this platform";
inline constexpr std::uint32_t kNotServedPolicyWord = 0x0300'0001;  // inactive, unenrolled

// Logs "not served: <module>.<operation> is not served on this platform" the first time
// `what` ("<module>::<operation>") is named.
void note(std::string_view what);

// Every service as its not-served form.
Services services();

}  // namespace services::not_served
