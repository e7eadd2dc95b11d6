// The hook pipe server: one listening socket at the hook pipe's name, served by eight
// threads "hook-pipe-0" to "hook-pipe-7" under a "hook-bridge" thread. Each connection
// is admitted only when its peer runs as the agent's own user, carries one frame line of
// at most 16,385 bytes read within 2 s, and is then closed. Parsed frames go to the frame
// handler on the serving thread. A thread waiting for a client blocks in poll() on the
// listening socket together with the server's stop descriptor, so an idle server never
// wakes and a stop ends every wait at once; a frame being read finishes first (at most
// its 2 s deadline).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/observe/hook_bridge/frame_sink.h"
#include "app/observe/hook_bridge/stats.h"
#include "base/result.h"
#include "platform/error.h"
#include "platform/identity.h"

namespace hook_bridge {

inline constexpr std::size_t kInstances = 8;
inline constexpr std::size_t kFrameReadLimit = 16385;
inline constexpr std::chrono::milliseconds kFrameReadDeadline{2000};
inline constexpr std::chrono::milliseconds kConnectErrorPause{20};
inline constexpr std::chrono::seconds kReadyWait{5};
// Connections beyond the serving threads wait here; past it a client fails at once (and
// spools) instead of waiting.
inline constexpr int kBacklog = 8;

struct PipeServerOptions {
  // The socket's path; default: the current user's hook pipe (platform::pipe::hook_pipe_path).
  std::function<platform::Result<std::filesystem::path>()> path;
  // The identity every client must have; default: the agent's own user.
  std::optional<platform::pipe::SidBytes> agent_user;
  // Default: the process-wide statistics.
  BridgeStats* stats = nullptr;
};

// What the supervisor holds while the server runs.
class HookPipeServer {
 public:
  HookPipeServer() = default;
  HookPipeServer(HookPipeServer&&) = default;
  HookPipeServer& operator=(HookPipeServer&&) = default;
  ~HookPipeServer();

  // True once the "hook-bridge" thread has ended (by a stop, or by itself).
  bool ended() const;
  // How many instance threads signalled readiness before the start returned.
  std::size_t ready_instances() const { return ready_; }
  const std::filesystem::path& path() const { return path_; }

  // The state the server's threads share (pipe_server.cpp).
  struct Shared;

 private:
  friend base::Result<HookPipeServer> start_pipe_server(FrameSink handler, PipeServerOptions options);
  friend void stop_pipe_server(HookPipeServer& server);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::size_t ready_ = 0;
  std::filesystem::path path_;
};

// Binds the pipe's name, starts the threads and waits (at most 5 s) until each instance
// thread is ready. Fails when another server holds the name.
base::Result<HookPipeServer> start_pipe_server(FrameSink handler, PipeServerOptions options = {});

// Sets the stop flag, wakes every waiting thread and waits for all of them to end.
void stop_pipe_server(HookPipeServer& server);

// ---- reading one frame line ----

enum class FrameLineKind { line, full, client_gone, timed_out, failed };

struct FrameLineRead {
  FrameLineKind kind = FrameLineKind::failed;
  std::string bytes;  // with `line` (up to and including the first line feed) and `full`
};

// Reads from the non-blocking socket `fd` until the first line feed, `limit` bytes or the
// deadline, in slices of at most 4,096 bytes. Bytes after the line feed are dropped.
FrameLineRead read_frame_line(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline);

}  // namespace hook_bridge
