#include "hook/hook_main.h"

#include <unistd.h>

#include <vector>

#include "base/json.h"
#include "core/hook_frame/hook_frame.h"
#include "hook/record.h"
#include "platform/identity.h"
#include "platform/known_folders.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace tarvik_hook {

std::string runtime_from_args(std::span<const std::string_view> args) {
  std::string runtime = "claude_code";
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--runtime") {
      runtime = std::string(args[i + 1]);
      break;
    }
  }
  for (char& c : runtime)
    if (c == '-') c = '_';
  return runtime;
}

std::optional<std::string> event_from_args(std::span<const std::string_view> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--event") continue;
    // Only the first "--event" is looked at.
    if (i + 1 < args.size() && args[i + 1].size() <= kMaxEventName) return std::string(args[i + 1]);
    return std::nullopt;
  }
  return std::nullopt;
}

std::uint32_t parent_process_id() {
  return platform::process::parent_process_id(platform::process::current_process_id()).value_or(0);
}

std::uint64_t process_start_time(std::uint32_t pid) {
  if (pid == 0) return 0;
  return platform::process::process_start_time(pid).value_or(0);
}

std::string copilot_session_key(std::uint32_t pid, std::uint64_t start) {
  return "copilot-" + std::to_string(pid) + "-" + std::to_string(start);
}

std::optional<std::filesystem::path> local_app_data_dir() {
  return platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::local_app_data);
}

bool append_to_spool(const std::filesystem::path& state_dir, std::string_view line) {
  return platform::pipe::append_to_spool_file(state_dir, line).has_value();
}

std::optional<std::string> frame_for_input(std::span<const std::string_view> args, std::string_view input,
                                           std::chrono::steady_clock::time_point start, const base::Clock& clock) {
  // The payload's free text is never forwarded, only measured: a lone surrogate escape (an
  // emoji a JavaScript tool cut in half) or an ill-formed byte becomes U+FFFD rather than
  // losing the whole event.
  auto payload = base::parse_strict(input, base::kDefaultJsonDepth, base::InvalidText::replace);
  if (!payload) return std::nullopt;
  const std::int64_t at_ms = clock.now_ms();
  if (at_ms < 0) return std::nullopt;
  const std::string runtime = runtime_from_args(args);
  if (payload->is_object()) {
    if (auto event = event_from_args(args); event && !payload->contains("hook_event_name"))
      (*payload)["hook_event_name"] = *event;
    if (runtime == "copilot") {
      const std::uint32_t parent = parent_process_id();
      (*payload)["__session__"] = copilot_session_key(parent, process_start_time(parent));
    }
  }
  const base::Json record = hook_wire::build_record(runtime, *payload);
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return hook_wire::build_frame(runtime, at_ms, record, spent.count());
}

void main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  auto input = platform::pipe::read_bounded(STDIN_FILENO, kMaxInputBytes, kInputDrain);
  if (!input) return;
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const auto line = frame_for_input(args, input->bytes, start, base::system_clock());
  if (!line) return;
  const auto app_data = local_app_data_dir();
  if (!app_data) return;
  const std::filesystem::path state_dir = *app_data / std::string(app_identity::kAppIdentifier);
  if (platform::pipe::send_to_desktop(*line, platform::pipe::kHookWriteDeadline)) return;
  (void)append_to_spool(state_dir, *line);
}

}  // namespace tarvik_hook
