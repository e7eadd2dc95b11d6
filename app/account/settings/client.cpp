#include "app/account/settings/client.h"

#include "app/account/session/session.h"
#include "app/pipeline/gateway/gateway.h"
#include "base/time_text.h"
#include "core/logging/logging.h"

namespace settings_client {
namespace {

// Drops a sent write when the store still holds the value that was sent.
void drop_if_unchanged(settings::Pending& pending, const std::string& key, const base::Json& sent) {
  auto it = pending.find(key);
  if (it != pending.end() && base::json_equal(it->second, sent)) pending.erase(it);
}

}  // namespace

SessionValues session_values() { return {session::device_id(), session::functions_url(), session::access_token()}; }

std::string settings_url(std::string_view functions_url) {
  while (!functions_url.empty() && functions_url.back() == '/') functions_url.remove_suffix(1);
  return std::string(functions_url) + "/desktop-settings";
}

std::expected<PatchReply, std::string> send_patch(http::Client& client, std::string_view url,
                                                  std::string_view access_token, const base::Json& body) {
  auto request = gateway::request_for_url_text(client, "PATCH", url);
  request.bearer(access_token).json(body).timeout_ms(kRequestTimeoutMs);
  auto answer = request.send();
  if (!answer) return std::unexpected(answer.error().message);
  PatchReply reply;
  reply.status = answer->status;
  auto parsed = base::parse_strict(answer->body);
  reply.body = parsed ? std::move(*parsed) : base::Json(nullptr);
  return reply;
}

void push_pending(settings::Store& store, const SessionReader& session, http::Client& client) {
  const SessionValues s = session ? session() : SessionValues{};
  if (!s.functions_url || !s.access_token) return;
  const std::string url = settings_url(*s.functions_url);

  std::lock_guard push(store.push_mutex());
  settings::Pending sent;
  base::Json body;
  {
    std::lock_guard lock(store.mutex());
    if (store.state().pending.empty()) return;
    sent = store.state().pending;
    body = settings::build_patch_body(sent, usage::format_utc_timestamp(store.now_secs()), s.device_id.value_or(""));
  }

  auto reply = send_patch(client, url, *s.access_token, body);
  if (!reply) {
    logging::warn(kLogTarget, "settings: send failed (" + reply.error() + "); keeping " + std::to_string(sent.size()) +
                                  " write(s) queued");
    return;
  }
  const settings::PatchAnswer answer = settings::parse_patch_answer(reply->status, reply->body);
  std::lock_guard lock(store.mutex());
  settings::SettingsState& state = store.state();
  switch (answer.kind) {
    case settings::PatchAnswer::Kind::applied:
      for (const auto& [key, value] : sent) drop_if_unchanged(state.pending, key, value);
      store.apply_block_locked(*answer.block);
      break;
    case settings::PatchAnswer::Kind::refused:
      // A refusal that names one of the sent keys drops that write alone and records it:
      // the user's other changes stay pending for the next push, which sends them without
      // the refused one, and the settings view names the key really refused. A refusal
      // naming no sent key drops the whole batch under its first key.
      if (answer.key && sent.contains(*answer.key)) {
        drop_if_unchanged(state.pending, *answer.key, sent.at(*answer.key));
        state.refused = settings::Refusal{*answer.key, answer.code};
      } else {
        for (const auto& [key, value] : sent) drop_if_unchanged(state.pending, key, value);
        state.refused = settings::Refusal{sent.begin()->first, answer.code};
      }
      break;
    case settings::PatchAnswer::Kind::other: break;
  }
}

void push_pending() { push_pending(settings::process(), session_values, http::default_client()); }

}  // namespace settings_client
