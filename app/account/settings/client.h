// The settings client: sends the pending writes of the settings store (store.h) to the
// control plane with one PATCH of the functions URL's "/desktop-settings" and applies the
// answer. It runs right after a synced write (writes.h) and every 30 s from the settings
// push thread while writes are pending.
//
// The pending writes are copied under the settings lock and the lock is released before
// the request goes out, so readers of the settings never wait for the network; the push
// mutex keeps two pushes one after the other. When the answer is applied, a sent write is
// dropped only while its pending value still equals what was sent, so a newer write of the
// same key stays for the next push. A refusal that names one sent key drops only that
// write; one that names none drops the whole batch and records the first sent key.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/account/settings/store.h"
#include "base/json.h"
#include "core/http/http_client.h"

namespace settings_client {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::settings_client";
inline constexpr long kRequestTimeoutMs = 15'000;

// What a push reads of the session (copies; none when not enrolled).
struct SessionValues {
  std::optional<std::string> device_id;
  std::optional<std::string> functions_url;
  std::optional<std::string> access_token;
};
using SessionReader = std::function<SessionValues()>;

// The process's session.
SessionValues session_values();

// The functions URL without its trailing "/" characters, then "/desktop-settings".
std::string settings_url(std::string_view functions_url);

struct PatchReply {
  long status = 0;
  base::Json body;  // JSON null when the body is missing or not JSON
};

// Sends the PATCH with the bearer token and the JSON body (15 s for the whole request);
// the answer, or the display text of the failure to get one.
std::expected<PatchReply, std::string> send_patch(http::Client& client, std::string_view url,
                                                  std::string_view access_token, const base::Json& body);

// One push of the store's pending writes. Never fails towards the caller: without a
// functions URL or an access token, or with nothing pending, nothing is sent; a send
// failure is one Warn line and the writes stay.
void push_pending(settings::Store& store, const SessionReader& session, http::Client& client);
// On the process's store, session and HTTP client.
void push_pending();

}  // namespace settings_client
