#include "cli/pipe_sink/pipe_sink.h"

#include <cstdlib>

#include "base/utf8.h"
#include "core/hook_frame/hook_frame.h"
#include "platform/identity.h"
#include "platform/pipe.h"

namespace pipe_sink {
namespace {

bool has_pipe_prefix(std::string_view v) {
  if (v.size() < kPipePrefix.size()) return false;
  for (std::size_t i = 0; i < kPipePrefix.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPipePrefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<RdlSink> sink_for_observed_run() {
  if (std::getenv("TARVIK_CLI_NO_RDL") != nullptr) return std::nullopt;
  return rdl_sink_from_env();
}

std::optional<RdlSink> rdl_sink_from_env() {
  const char* v = std::getenv("TARVIK_CLI_RDL_SOCKET");
  if (v == nullptr) return rdl_sink_from(std::nullopt);
  return rdl_sink_from(std::string_view(v));
}

std::optional<RdlSink> rdl_sink_from(std::optional<std::string_view> socket_value) {
  if (socket_value && !socket_value->empty() && base::utf8::valid(*socket_value)) {
    if (has_pipe_prefix(*socket_value)) return RdlSink{RdlSink::Kind::pipe, std::string(*socket_value)};
    return RdlSink{RdlSink::Kind::other_path, std::string(*socket_value)};
  }
  auto name = default_hook_pipe_name();
  if (!name) return std::nullopt;
  return RdlSink{RdlSink::Kind::pipe, std::move(*name)};
}

std::optional<std::string> default_hook_pipe_name() {
  auto name = app_identity::per_user_object_name();
  if (!name) return std::nullopt;
  return std::string(kPipePrefix) + platform::pipe::hook_pipe_name(*name);
}

std::optional<std::filesystem::path> socket_path(const RdlSink& sink) {
  if (sink.kind != RdlSink::Kind::pipe || !has_pipe_prefix(sink.name)) return std::nullopt;
  const std::string_view name = std::string_view(sink.name).substr(kPipePrefix.size());
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  auto dir = app_identity::runtime_dir();
  if (!dir) return std::nullopt;
  return *dir / std::string(name);
}

bool send_record(const RdlSink& sink, const base::Json& record, const base::Clock& clock) {
  std::int64_t at_ms = clock.now_ms();
  if (at_ms < 0) at_ms = 0;
  auto frame = hook_wire::build_frame("proxy", at_ms, record, std::nullopt);
  if (!frame) return false;
  if (sink.kind != RdlSink::Kind::pipe) return false;
  auto own = platform::windows::util::current_user_sid();
  if (!own) return false;
  auto path = socket_path(sink);
  if (!path) return false;
  return platform::pipe::write_frame_before_deadline(*path, *own, *frame, platform::pipe::kCliWriteDeadline)
      .has_value();
}

}  // namespace pipe_sink
