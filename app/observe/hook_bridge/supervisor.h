// The hook bridge loop: every 5 s it decides whether the pipe server must run (enrolled
// and ingestion on), starts or stops it, replays the spool file that the hook program
// writes while the pipe is unreachable, saves the observed MCP tools when they changed and
// logs the bridge statistics at most once per 900 s.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/observe/hook_bridge/frame_sink.h"
#include "app/observe/hook_bridge/pipe_server.h"
#include "app/observe/hook_bridge/stats.h"
#include "app/agent/services/services.h"
#include "app/pipeline/rdl/replayed_files.h"
#include "base/clock.h"

namespace hook_bridge {

inline constexpr std::int64_t kBridgePeriodMs = 5000;
inline constexpr std::string_view kDrainingSuffix = ".draining";

// How a spool file taken for replay leaves the disk: given the state folder, the file's
// name there and the replay of its lines (which returns how many it handed on).
using SpoolReplay = std::function<rdl::FileReplay(const std::filesystem::path& state_dir, const std::string& name,
                                                  const std::function<std::size_t()>& replay)>;

// What the loop uses of its neighbours. Members left empty take the default.
struct BridgeDeps {
  HandlerDeps handler;
  PipeServerOptions pipe;
  // session::is_enrolled; default: false.
  std::function<bool()> is_enrolled;
  // The ingestion master switch (rdl::ingest_enabled).
  std::function<bool()> ingest_enabled;
  // app_identity::local_state_dir
  std::function<std::optional<std::filesystem::path>()> state_dir;
  // rdl::report_collector_error
  std::function<void(std::string_view code, std::string_view detail)> report_collector_error;
  // Default: replay_through_queue when the handler emits into the pipeline (handler.emit
  // left empty), else replay_and_remove (the events go elsewhere; no snapshot holds them).
  SpoolReplay replay_file;
};

// The file is removed right after its replay, whatever happened; when it cannot be removed
// it is renamed to a unique set-aside name that is never replayed, else emptied.
rdl::FileReplay replay_and_remove(const std::filesystem::path& state_dir, const std::string& name,
                                  const std::function<std::size_t()>& replay);

// rdl::replay_file_into_queue: the file goes once a written snapshot holds its events. A
// test of the program can stop the agent at a step of it: with TARVIK_DEVELOPMENT=1 and
// TARVIK_TEST_PAUSE_AT naming a step ("spool-replayed", "spool-snapshot-written",
// "spool-removed"), the replay prints "hook bridge: paused at <step>" to standard error
// there and waits until the process is killed.
rdl::FileReplay replay_through_queue(const std::filesystem::path& state_dir, const std::string& name,
                                     const std::function<std::size_t()>& replay);

BridgeDeps with_defaults(BridgeDeps deps);

// Reads one spool file below the state folder: each line that parses as a frame goes to
// the handler as from the spool. A reparse point is not read (one Warn line). Returns the
// number of lines handed on; the file stays.
std::size_t read_spool_file(const std::filesystem::path& state_dir, const std::string& name,
                            const FrameSink& handler);

// read_spool_file, then the file is removed as replay_and_remove does.
std::size_t replay_spool_file(const std::filesystem::path& state_dir, const std::filesystem::path& file,
                              const FrameSink& handler);

// Replays the leftovers of earlier drains first ("hook-spool.jsonl.draining" and the held
// names rdl::replay_file_into_queue gives it), then takes "hook-spool.jsonl" (renamed to
// its ".draining" name, never over an existing one) and replays it; each file leaves the
// disk as `replay_file` decides (default: replay_and_remove). Adds the lines handed on to
// `replayed`. True when a file was left unread for a later replay (no producer was open).
bool drain_spool(const std::filesystem::path& state_dir, const FrameSink& handler, BridgeStats& stats,
                 const SpoolReplay& replay_file = {});

// Logs the statistics line when due (report_due) and then remembers it as the last report.
void report_stats(const std::optional<std::filesystem::path>& state_dir, std::optional<BridgeReport>& last,
                  std::int64_t now_monotonic_ms, BridgeStats& stats);

// The loop's state and one pass of it.
class BridgeLoop {
 public:
  BridgeLoop(BridgeDeps deps, const base::Clock& clock);
  ~BridgeLoop();

  void pass();
  // Stops the server when one runs.
  void shutdown();

  bool server_running() const { return server_ && !server_->ended(); }
  const std::optional<HookPipeServer>& server() const { return server_; }
  const FrameSink& sink() const { return sink_; }

 private:
  void stop_server();

  BridgeDeps deps_;
  const base::Clock& clock_;
  FrameSink sink_;
  std::optional<HookPipeServer> server_;
  bool failure_reported_ = false;
  // A spool file waits for the producer to open: replayed again by the next passes.
  bool spool_waiting_ = false;
  std::optional<BridgeReport> last_report_;
};

// The loop until `env.stop`: one pass, then 5 s of sleep, which a standing change
// (services::standing::changed) ends early. No run-once guard.
void run_loop(BridgeDeps deps, const services::ThreadEnv& env);

// hook_bridge::run: the bridge thread's body; returns at once when a loop already ran in
// this process.
void run(BridgeDeps deps, const services::ThreadEnv& env);

namespace detail {
// Lets the next run() start a loop again (tests).
void reset_run_once_for_tests();
}  // namespace detail

}  // namespace hook_bridge
