#include "app/observe/hook_bridge/supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/emit.h"
#include "app/agent/services/standing.h"
#include "core/logging/logging.h"
#include "core/rdl/events/hook_wire.h"
#include "platform/files.h"
#include "platform/identity.h"
#include "platform/pipe.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace hook_bridge {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadBuffer = 8192;

std::string spool_name() { return std::string(platform::pipe::kSpoolFileName); }
std::string draining_name() { return spool_name() + std::string(kDrainingSuffix); }

// The state folder itself, never through a symbolic link in its last step.
std::optional<platform::UniqueFd> open_folder(const fs::path& dir) {
  auto fd = owner_only_fs::open_no_follow(dir, owner_only_fs::Access::none);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::move(*fd);
}

// Renames `from` to `to` inside the folder unless `to` exists. Where the file system
// cannot rename without replacing, a hard link and an unlink do the same.
bool rename_no_replace(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) return false;
  (void)::unlinkat(dir_fd, from.c_str(), 0);
  return true;
}

// Removes a replayed file. When it cannot be removed, it is moved to a name of its own
// that no replay reads; when even that fails, its content is cut off, so that no line is
// handed on twice.
void remove_replayed(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return;
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string aside = name + ".replayed-" + std::to_string(::getpid()) + "-" +
                              std::to_string(base::system_clock().now_ms()) + "-" + std::to_string(counter++);
    if (rename_no_replace(dir_fd, name, aside)) {
      logging::warn(kLogTarget, "hook bridge: a replayed spool could not be removed; set aside as " + aside);
      return;
    }
    if (errno != EEXIST) break;
  }
  platform::UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd && ::ftruncate(fd.get(), 0) == 0) {
    logging::warn(kLogTarget, "hook bridge: a replayed spool could not be removed; emptied");
    return;
  }
  logging::warn(kLogTarget, "hook bridge: a replayed spool could not be removed");
}

// The names in the folder that are leftovers of earlier drains, in name order (the
// ".draining" file before its held names).
std::vector<std::string> leftovers(int dir_fd) {
  std::vector<std::string> out;
  // The folder descriptor may be a path-only one; a listing needs one opened for reading.
  const int dup_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup_fd < 0) return out;
  DIR* d = ::fdopendir(dup_fd);
  if (!d) {
    ::close(dup_fd);
    return out;
  }
  const std::string draining = draining_name();
  while (dirent* e = ::readdir(d))
    if (rdl::is_replay_name_of(e->d_name, draining)) out.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The test pause of replay_through_queue.
const std::optional<std::string>& pause_step() {
  static const std::optional<std::string> step = []() -> std::optional<std::string> {
    const char* dev = std::getenv("TARVIK_DEVELOPMENT");
    const char* at = std::getenv("TARVIK_TEST_PAUSE_AT");
    if (!dev || std::string_view(dev) != "1" || !at || !*at) return std::nullopt;
    return std::string(at);
  }();
  return step;
}

std::string_view step_name(rdl::ReplayStep s) {
  switch (s) {
    case rdl::ReplayStep::admitted: return "spool-replayed";
    case rdl::ReplayStep::snapshot_written: return "spool-snapshot-written";
    case rdl::ReplayStep::removed: return "spool-removed";
  }
  return "";
}

void pause_if_asked(rdl::ReplayStep s) {
  const auto& want = pause_step();
  if (!want || *want != step_name(s)) return;
  std::fprintf(stderr, "hook bridge: paused at %s\n", want->c_str());
  std::fflush(stderr);
  for (;;) ::pause();  // until the test kills the process
}

// Hands each line of the open file to the handler. A line longer than any frame is
// skipped without being kept whole.
std::size_t replay_lines(int fd, const FrameSink& handler) {
  std::size_t count = 0;
  std::string piece;
  bool overlong = false;
  auto finish_piece = [&] {
    if (!overlong) {
      if (auto frame = hook_wire::parse_frame(piece)) {
        handler(*frame, true);
        ++count;
      }
    }
    piece.clear();
    overlong = false;
  };
  char buf[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a read error, ends the reading
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      const std::string_view part = chunk.substr(0, lf);
      if (!overlong) {
        if (piece.size() + part.size() > hook_wire::kMaxFrameBytes + 1) {
          overlong = true;
          piece.clear();
        } else {
          piece.append(part);
        }
      }
      if (lf == std::string_view::npos) break;
      finish_piece();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!piece.empty() || overlong) finish_piece();
  return count;
}

std::uint64_t spool_size(const std::optional<fs::path>& state_dir) {
  if (!state_dir) return 0;
  struct stat st {};
  const fs::path p = *state_dir / spool_name();
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::atomic<bool>& run_once_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

BridgeDeps with_defaults(BridgeDeps d) {
  if (!d.is_enrolled) d.is_enrolled = [] { return false; };
  if (!d.ingest_enabled) d.ingest_enabled = [] { return rdl::ingest_enabled(); };
  if (!d.state_dir) d.state_dir = [] { return app_identity::local_state_dir(); };
  if (!d.report_collector_error)
    d.report_collector_error = [](std::string_view code, std::string_view detail) {
      rdl::report_collector_error(code, detail);
    };
  if (!d.replay_file) d.replay_file = d.handler.emit ? SpoolReplay(replay_and_remove) : SpoolReplay(replay_through_queue);
  d.handler = with_defaults(std::move(d.handler));
  if (!d.pipe.stats) d.pipe.stats = d.handler.stats;
  return d;
}

namespace {

void wait_for_writers(int fd) {
  for (int i = 0; i < 100; ++i) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    ::usleep(10'000);
  }
}

}  // namespace

std::size_t read_spool_file(const fs::path& state_dir, const std::string& name, const FrameSink& handler) {
  auto fd = owner_only_fs::open_file_below_root(state_dir, state_dir / name, owner_only_fs::Access::read_write);
  if (!fd) {
    if (fd.error().reparse_point) logging::warn(kLogTarget, "hook bridge: the spool is a reparse point; not read");
    return 0;
  }
  struct stat st {};
  // Only a regular file of ours is read (a FIFO or a device would block or never end).
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return 0;
  // Back to blocking reads: the open was non-blocking.
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK);
  // A hook writes its line under a shared lock, and only while the file still has the
  // spool's name: once this exclusive lock is held no line can be added to the file. A
  // writer that keeps its lock is waited for at most a second.
  wait_for_writers(fd->get());
  return replay_lines(fd->get(), handler);
}

rdl::FileReplay replay_and_remove(const fs::path& state_dir, const std::string& name,
                                  const std::function<std::size_t()>& replay) {
  rdl::FileReplay out{rdl::ReplayFate::removed, replay ? replay() : 0};
  if (auto dir = open_folder(state_dir)) remove_replayed(dir->get(), name);
  return out;
}

rdl::FileReplay replay_through_queue(const fs::path& state_dir, const std::string& name,
                                     const std::function<std::size_t()>& replay) {
  return rdl::replay_file_into_queue(state_dir, name, replay, pause_if_asked);
}

std::size_t replay_spool_file(const fs::path& state_dir, const fs::path& file, const FrameSink& handler) {
  if (!open_folder(state_dir)) return 0;
  const std::string name = file.filename().string();
  return replay_and_remove(state_dir, name, [&] { return read_spool_file(state_dir, name, handler); }).lines;
}

bool drain_spool(const fs::path& state_dir, const FrameSink& handler, BridgeStats& stats,
                 const SpoolReplay& replay_file) {
  auto dir = open_folder(state_dir);
  if (!dir) return false;
  const SpoolReplay& take = replay_file ? replay_file : SpoolReplay(replay_and_remove);
  std::size_t count = 0;
  bool waiting = false;
  const auto replay = [&](const std::string& name) {
    const rdl::FileReplay r = take(state_dir, name, [&] { return read_spool_file(state_dir, name, handler); });
    count += r.lines;
    if (r.fate == rdl::ReplayFate::waiting) waiting = true;
  };
  for (const std::string& name : leftovers(dir->get())) replay(name);
  const std::string draining = draining_name();
  if (rename_no_replace(dir->get(), spool_name(), draining)) replay(draining);
  stats.replayed.fetch_add(count);
  return waiting;
}

void report_stats(const std::optional<fs::path>& state_dir, std::optional<BridgeReport>& last,
                  std::int64_t now_monotonic_ms, BridgeStats& stats) {
  StatsSnapshot now = stats.snapshot();
  if (!report_due(last, now, now_monotonic_ms)) return;
  if (logging::enabled(logging::Level::Info, kLogTarget))
    logging::info(kLogTarget, stats_line(now, spool_size(state_dir)));
  last = BridgeReport{std::move(now), now_monotonic_ms};
}

BridgeLoop::BridgeLoop(BridgeDeps deps, const base::Clock& clock) : deps_(with_defaults(std::move(deps))), clock_(clock) {
  sink_ = make_frame_sink(std::make_shared<FrameHandler>(deps_.handler));
}

BridgeLoop::~BridgeLoop() { shutdown(); }

void BridgeLoop::stop_server() {
  if (!server_) return;
  stop_pipe_server(*server_);
  server_.reset();
}

void BridgeLoop::shutdown() { stop_server(); }

void BridgeLoop::pass() {
  BridgeStats& stats = *deps_.handler.stats;
  const bool enabled = deps_.is_enrolled() && deps_.ingest_enabled();
  const auto state_dir = deps_.state_dir();

  if (enabled) {
    if (server_ && !server_->ended()) {
      if (state_dir) {
        struct stat st {};
        const fs::path spool = *state_dir / spool_name();
        if (spool_waiting_ || ::lstat(spool.c_str(), &st) == 0)
          spool_waiting_ = drain_spool(*state_dir, sink_, stats, deps_.replay_file);
      }
      report_stats(state_dir, last_report_, clock_.monotonic_ms(), stats);
    } else {
      // A server whose threads ended by themselves is replaced in the same pass.
      stop_server();
      base::Result<HookPipeServer> started =
          state_dir ? start_pipe_server(sink_, deps_.pipe) : base::fail("no home directory");
      if (started) {
        server_.emplace(std::move(*started));
        spool_waiting_ = drain_spool(*state_dir, sink_, stats, deps_.replay_file);
        failure_reported_ = false;
        last_report_.reset();
        report_stats(state_dir, last_report_, clock_.monotonic_ms(), stats);
      } else if (!failure_reported_) {
        failure_reported_ = true;
        logging::warn(kLogTarget, "hook bridge: cannot listen (" + started.error().message + ")");
        std::fprintf(stderr, "Morvenet cannot listen for hook events (%s).\n", started.error().message.c_str());
        std::fflush(stderr);
        deps_.report_collector_error("hook_bridge_down", started.error().message);
      }
    }
  } else if (server_) {
    stop_server();
    failure_reported_ = false;
  }

  deps_.handler.registry->save_if_changed(state_dir);
}

void run_loop(BridgeDeps deps, const services::ThreadEnv& env) {
  BridgeLoop loop(std::move(deps), env.clock);
  // A change of the session or the policy ends the sleep, so that the server starts (or
  // stops) at once instead of at the next period.
  services::standing::Waiter waiter(env.stop);
  while (!waiter.stop_requested()) {
    try {
      loop.pass();
    } catch (const std::exception& e) {
      logging::error(kLogTarget, std::string("hook bridge: a pass failed: ") + e.what());
    } catch (...) {
      logging::error(kLogTarget, "hook bridge: a pass failed");
    }
    if (!waiter.sleep_ms(env.sleeper, kBridgePeriodMs)) break;
  }
  loop.shutdown();
}

void run(BridgeDeps deps, const services::ThreadEnv& env) {
  if (run_once_flag().exchange(true)) return;
  run_loop(std::move(deps), env);
}

namespace detail {
void reset_run_once_for_tests() { run_once_flag().store(false); }
}  // namespace detail

}  // namespace hook_bridge
