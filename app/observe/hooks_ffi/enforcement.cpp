#include "app/observe/hooks_ffi/enforcement.h"

#include <atomic>

#include "app/observe/detection/detection.h"
#include "base/json.h"
#include "platform/pidfd.h"

namespace hooks_ffi {
namespace {

std::atomic<platform::shell::Shell*> g_dialog_shell{nullptr};

}  // namespace

TerminateOps default_terminate_ops() {
  TerminateOps ops;
  ops.handle_of = [](std::uint32_t pid) -> std::shared_ptr<const platform::UniqueFd> {
    auto ctx = detection::context();
    return ctx ? ctx->process_handle(pid) : nullptr;
  };
  ops.send_kill = [](int fd) { return platform::pidfd::send_kill(fd); };
  ops.ended = [](int fd, int timeout_ms) { return platform::pidfd::ended(fd, timeout_ms); };
  return ops;
}

bool terminate_pid(std::int32_t pid, const TerminateOps& ops) {
  if (pid <= 0 || !ops.handle_of || !ops.send_kill || !ops.ended) return false;
  const std::shared_ptr<const platform::UniqueFd> handle = ops.handle_of(static_cast<std::uint32_t>(pid));
  if (!handle || !handle->valid()) return false;
  if (ops.ended(handle->get(), 0)) return true;
  if (ops.send_kill(handle->get()) != 0) return false;
  return ops.ended(handle->get(), kTerminateWaitMs);
}

bool terminate_pid(std::int32_t pid) { return terminate_pid(pid, default_terminate_ops()); }

void set_block_dialog_shell(platform::shell::Shell* shell) {
  platform::shell::Shell* none = nullptr;
  g_dialog_shell.compare_exchange_strong(none, shell);
}

void emit_block_dialog(std::string_view bundle_id, std::string_view mode) {
  platform::shell::Shell* shell = g_dialog_shell.load();
  if (shell == nullptr) return;
  base::Json payload = base::Json::object();  // keys in byte order: bundle_id, then mode
  payload["bundle_id"] = std::string(bundle_id);
  payload["mode"] = std::string(mode);
  try {
    shell->emit(kBlockDialogEvent, payload);
  } catch (...) {
    // A failed emit is silent: the decision has been carried out either way.
  }
}

}  // namespace hooks_ffi
