// What the event pipeline's app side reads of its neighbours: the state folder, the
// session's device id, the device state's organisation id, the per-install account salt,
// the secret store, the clock and the random source. Start-up installs the real ones;
// tests install fakes. The defaults are the agent's state folder, account salt, system
// clock and random source; the session, the device state and the secret store answer
// "none" until start-up installs them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "core/rdl/ids.h"
#include "core/secrets/secret_store.h"

namespace rdl {

struct PipelineServices {
  // app_identity::local_state_dir
  std::function<std::optional<std::filesystem::path>()> state_dir;
  // session::device_id
  std::function<std::optional<std::string>()> device_id;
  // the optional org_id of device_state::get
  std::function<std::optional<std::string>()> org_id;
  // account_salt::load_or_create (the 64-character text, used as bytes)
  std::function<std::optional<std::string>(const std::filesystem::path& folder)> account_salt;
  // the agent's secret store (hooks_ffi::secret_get / secret_put_item / secret_delete)
  std::shared_ptr<secrets::SecretStore> secret_store;
  // wall clock of emit, the setters and the queue files; must outlive the installation
  const base::Clock* clock = nullptr;
  // random source of new queue keys, ids and device salts
  ids::RandomFill random;
};

// The defaults: the agent's state folder and account salt, the system clock and random
// source, no device id, no organisation id and no secret store.
PipelineServices default_services();

// Replaces the services (under the producer mutex). Members left empty take the default.
void install_services(PipelineServices services);

// The clock the pipeline reads (never null).
const base::Clock& pipeline_clock();

// Wall-clock milliseconds of the pipeline clock, 0 before 1970.
std::int64_t wall_now_ms();

}  // namespace rdl
