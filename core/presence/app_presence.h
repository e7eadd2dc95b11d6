// The app presence tracker: successive views of the running AI-app processes of the
// user's session become presence transitions of whole apps (launched, exited, first seen,
// gone). An app usually runs as several processes, so every process is first attributed to
// an app, partly by following its parent, and then each app is decided on its own; the loss
// of an app's last visible window is debounced for 3000 ms.
//
// A plain value without thread, lock or clock: the detection observer
// (app/observe/detection/) owns the one tracker of the process, calls `update` under its
// mutex once per sweep with the milliseconds since it was created, and hands each returned
// transition to the sensor sink. The clipboard signal detector beside it is in
// clipboard_signal.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace app_presence {

// The kinds that cross the sink's app-event callback as plain numbers.
enum SensorEventKind : std::uint32_t {
  launched = 1,  // the app shows a visible window
  exited = 2,    // a launched app lost its last window for more than 2999 ms, or ended
  seen = 3,      // a new app runs without a visible window
  gone = 4,      // a seen app ended, or got a window (followed at once by `launched`)
};

inline constexpr std::uint64_t kQuitDebounceMs = 2999;  // a loss longer than this is an exit
inline constexpr int kInheritancePasses = 17;

// One running process the sweep identified as an AI app.
struct RunningAppProcess {
  std::string bundle_id;
  std::optional<std::string> team_id;
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;  // 0 without a parent
  bool has_window = false;       // owns a visible top-level window without owner
};

struct PidAttribution {
  std::string own_bundle_id;
  std::string app_key;  // own_bundle_id unless the process inherited its parent's app
};

enum class PresenceState : std::uint8_t { launched, seen, exited };

struct AppPresence {
  bool pending_quit = false;
  std::uint64_t pending_since_ms = 0;
  std::string bundle_id;
  std::optional<std::string> team_id;
  std::set<std::uint32_t> pids;
  std::uint32_t reported_pid = 0;
  PresenceState state = PresenceState::seen;
};

struct AppPresenceTracker {
  std::map<std::string, AppPresence> app_presences;    // by app key, byte order
  std::map<std::uint32_t, PidAttribution> attributions;  // by process id
};

struct PresenceTransition {
  std::string bundle_id;
  std::optional<std::string> team_id;
  std::uint32_t pid = 0;
  std::uint32_t kind = 0;  // SensorEventKind
  friend bool operator==(const PresenceTransition&, const PresenceTransition&) = default;
};

PresenceTransition make_transition(std::uint32_t kind, const AppPresence& app);

// Brings the tracker up to `processes` (any order; a repeated pid counts once, first record
// wins) at tracker time `now_ms`; the transitions in emission order: those of apps whose
// processes all ended, by key, then the decisions per app, by key. Never fails.
std::vector<PresenceTransition> update(AppPresenceTracker& tracker, std::span<const RunningAppProcess> processes,
                                       std::uint64_t now_ms);

// Publisher texts that make a child part of its parent's app: both present, non-empty after
// trimming Unicode white space, equal when ASCII letters are compared without case.
bool same_publisher(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace app_presence
