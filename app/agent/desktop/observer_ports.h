// What the hook bridge's frame handler and the OTLP receiver take from the rest of the
// program: the AI-tool accounts of the current user, from the one account scan that also
// answers get_accounts and serves device sync and the usage thread (each consumer keeps
// its own 60-s cache of it), the inventory's skill rows and the session's device.
#pragma once

#include <optional>
#include <vector>

#include "app/observe/hook_bridge/frame_sink.h"
#include "app/observe/otlp/shared.h"

namespace desktop {

struct ObserverPorts {
  hook_bridge::HandlerDeps hook_handler;
  otlp::AccountsLoader otlp_accounts;
};

// The ports of this program (cli_scan::load_ai_accounts, inventory::skill_cache,
// session::device_id); the other members of the handler take their defaults.
ObserverPorts observer_ports();

}  // namespace desktop
