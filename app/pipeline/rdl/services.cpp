#include "app/pipeline/rdl/services.h"

#include <atomic>

#include "app/pipeline/rdl/slot.h"
#include "core/identity/account_salt.h"
#include "platform/identity.h"

namespace rdl {
namespace {

std::atomic<const base::Clock*>& clock_cell() {
  static std::atomic<const base::Clock*> cell{&base::system_clock()};
  return cell;
}

}  // namespace

PipelineServices default_services() {
  PipelineServices s;
  s.state_dir = [] { return app_identity::local_state_dir(); };
  s.device_id = [] { return std::optional<std::string>{}; };
  s.org_id = [] { return std::optional<std::string>{}; };
  s.account_salt = [](const std::filesystem::path& folder) { return account_salt::load_or_create(folder); };
  s.clock = &base::system_clock();
  s.random = ids::system_random;
  return s;
}

void install_services(PipelineServices services) {
  PipelineServices d = default_services();
  if (!services.state_dir) services.state_dir = d.state_dir;
  if (!services.device_id) services.device_id = d.device_id;
  if (!services.org_id) services.org_id = d.org_id;
  if (!services.account_salt) services.account_salt = d.account_salt;
  if (!services.clock) services.clock = d.clock;
  if (!services.random) services.random = d.random;
  auto lock = lock_slot();
  clock_cell().store(services.clock, std::memory_order_release);
  lock->services = std::move(services);
}

const base::Clock& pipeline_clock() { return *clock_cell().load(std::memory_order_acquire); }

std::int64_t wall_now_ms() {
  std::int64_t now = pipeline_clock().now_ms();
  return now < 0 ? 0 : now;
}

}  // namespace rdl
