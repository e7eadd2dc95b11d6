// The commands' ports as this platform answers a member that no real subsystem serves:
// `default_ports` (default_ports.h) starts from these and each wiring layer replaces the
// members its subsystem serves. Every member logs once (services/not_served.h) and gives
// a named answer: a failed Status or refusal with "not served on this platform", no
// update, no rows, no accounts, the sync status "not_synced", an inactive and unenrolled
// policy word.
#pragma once

#include "app/agent/commands/ports.h"

namespace commands::not_served {

Ports ports();

}  // namespace commands::not_served
