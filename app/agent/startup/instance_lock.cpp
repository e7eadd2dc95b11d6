#include "app/agent/startup/instance_lock.h"

#include <mutex>
#include <string>

#include "core/logging/logging.h"
#include "platform/identity.h"

namespace instance_lock {
namespace {

constexpr std::string_view kTarget = "tarvik_desktop_lib::instance_lock";

struct Cell {
  std::mutex mu;
  std::optional<platform::instance_lock::HeldLock> held;
  std::string failure;
  std::string reason;
};

Cell& cell() {
  static Cell* c = new Cell();  // held until the process ends
  return *c;
}

}  // namespace

InstanceLockResult acquire(const std::optional<std::filesystem::path>& state_dir, const base::Clock* clock,
                           base::Sleeper* sleeper) {
  std::lock_guard lock(cell().mu);
  auto failed = [](std::string line, std::string reason = {}) {
    logging::warn(kTarget, line);
    cell().failure = std::move(line);
    cell().reason = std::move(reason);
    return InstanceLockResult::Failed;
  };
  if (!state_dir) return InstanceLockResult::Failed;
  auto name = app_identity::per_user_object_name();
  if (!name) return failed("instance lock: the state key is unavailable (" + name.error().message + ")");
  if (cell().held) return InstanceLockResult::Acquired;
  auto runtime = app_identity::runtime_dir();
  if (!runtime)
    return failed("instance lock unavailable (" + runtime.error().message + ")", runtime.error().message);
  platform::instance_lock::Params p;
  p.state_dir = *state_dir;
  p.runtime_dir = *runtime;
  p.object_name = *name;
  p.clock = clock;
  p.sleeper = sleeper;
  platform::instance_lock::Outcome out = platform::instance_lock::take(p);
  if (out.result == InstanceLockResult::Failed) {
    return failed("instance lock unavailable (" + out.error + ")", out.error);
  } else if (out.result == InstanceLockResult::Acquired) {
    cell().held = std::move(out.lock);
  }
  return out.result;
}

std::string last_failure() {
  std::lock_guard lock(cell().mu);
  return cell().failure;
}

std::string last_failure_reason() {
  std::lock_guard lock(cell().mu);
  return cell().reason;
}

void release() {
  std::lock_guard lock(cell().mu);
  cell().held.reset();
}

}  // namespace instance_lock
