#include "app/agent/startup/instance_lock.h"

#include <mutex>

#include "core/logging/logging.h"
#include "platform/identity.h"

namespace instance_lock {
namespace {

constexpr std::string_view kTarget = "tarvik_desktop_lib::instance_lock";

struct Cell {
  std::mutex mu;
  std::optional<platform::instance_lock::HeldLock> held;
};

Cell& cell() {
  static Cell* c = new Cell();  // held until the process ends
  return *c;
}

}  // namespace

InstanceLockResult acquire(const std::optional<std::filesystem::path>& state_dir, const base::Clock* clock,
                           base::Sleeper* sleeper) {
  if (!state_dir) return InstanceLockResult::Failed;
  auto name = app_identity::per_user_object_name();
  if (!name) {
    logging::warn(kTarget, "instance lock: the state key is unavailable (" + name.error().message + ")");
    return InstanceLockResult::Failed;
  }
  std::lock_guard lock(cell().mu);
  if (cell().held) return InstanceLockResult::Acquired;
  auto runtime = app_identity::runtime_dir();
  if (!runtime) {
    logging::warn(kTarget, "instance lock unavailable (" + runtime.error().message + ")");
    return InstanceLockResult::Failed;
  }
  platform::instance_lock::Params p;
  p.state_dir = *state_dir;
  p.runtime_dir = *runtime;
  p.object_name = *name;
  p.clock = clock;
  p.sleeper = sleeper;
  platform::instance_lock::Outcome out = platform::instance_lock::take(p);
  if (out.result == InstanceLockResult::Failed) {
    logging::warn(kTarget, "instance lock unavailable (" + out.error + ")");
  } else if (out.result == InstanceLockResult::Acquired) {
    cell().held = std::move(out.lock);
  }
  return out.result;
}

void release() {
  std::lock_guard lock(cell().mu);
  cell().held.reset();
}

}  // namespace instance_lock
