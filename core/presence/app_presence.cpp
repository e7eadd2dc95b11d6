#include "core/presence/app_presence.h"

#include <utility>

#include "core/catalog/text.h"

namespace app_presence {
namespace {

using Current = std::map<std::uint32_t, const RunningAppProcess*>;

const RunningAppProcess* find(const Current& current, std::uint32_t pid) {
  auto it = current.find(pid);
  return it == current.end() ? nullptr : it->second;
}

void drop_pid(AppPresenceTracker& t, const std::string& key, std::uint32_t pid) {
  auto app = t.app_presences.find(key);
  if (app != t.app_presences.end()) app->second.pids.erase(pid);
}

bool has_owner(const AppPresenceTracker& t, const std::string& key) {
  for (const auto& [pid, a] : t.attributions)
    if (a.own_bundle_id == key && a.app_key == key) return true;
  return false;
}

// The key a new process is counted under, or none to defer it to the next pass.
std::optional<std::string> decide_key(const AppPresenceTracker& t, const Current& current,
                                      const RunningAppProcess& p) {
  if (p.has_window || p.parent_pid == 0 || p.parent_pid == p.pid) return p.bundle_id;
  if (auto parent = t.attributions.find(p.parent_pid); parent != t.attributions.end()) {
    if (parent->second.app_key == p.bundle_id) return p.bundle_id;
    const RunningAppProcess* parent_process = find(current, p.parent_pid);
    if (parent_process && same_publisher(p.team_id, parent_process->team_id)) return parent->second.app_key;
    return p.bundle_id;
  }
  if (find(current, p.parent_pid) != nullptr) return std::nullopt;
  return p.bundle_id;
}

}  // namespace

bool same_publisher(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  const std::string_view ta = catalog::text::trim(*a), tb = catalog::text::trim(*b);
  return !ta.empty() && ta.size() == tb.size() && catalog::text::ascii_iequal(ta, tb);
}

PresenceTransition make_transition(std::uint32_t kind, const AppPresence& app) {
  return PresenceTransition{app.bundle_id, app.team_id, app.reported_pid, kind};
}

std::vector<PresenceTransition> update(AppPresenceTracker& t, std::span<const RunningAppProcess> processes,
                                       std::uint64_t now_ms) {
  // 0. The current view; the first record of a pid counts.
  Current current;
  for (const RunningAppProcess& p : processes) current.emplace(p.pid, &p);

  // 1. Attributions of processes that ended, or whose pid now belongs to another app.
  std::vector<std::uint32_t> stale;
  for (const auto& [pid, a] : t.attributions) {
    const RunningAppProcess* p = find(current, pid);
    if (p == nullptr || p->bundle_id != a.own_bundle_id) stale.push_back(pid);
  }
  for (std::uint32_t pid : stale) {
    auto node = t.attributions.extract(pid);
    drop_pid(t, node.mapped().app_key, pid);
  }

  // 2. Inherited processes that show a window, or whose app has no owner process left.
  std::vector<std::uint32_t> detach;
  for (const auto& [pid, a] : t.attributions) {
    if (a.app_key == a.own_bundle_id) continue;
    if (find(current, pid)->has_window || !has_owner(t, a.app_key)) detach.push_back(pid);
  }
  for (std::uint32_t pid : detach) {
    PidAttribution& a = t.attributions.at(pid);
    drop_pid(t, a.app_key, pid);
    a.app_key = a.own_bundle_id;
  }

  // 3. Apps without processes.
  std::vector<PresenceTransition> ended;
  std::vector<std::string> emptied;
  for (const auto& [key, app] : t.app_presences)
    if (app.pids.empty()) emptied.push_back(key);
  for (const std::string& key : emptied) {
    auto node = t.app_presences.extract(key);
    const AppPresence& app = node.mapped();
    if (app.state == PresenceState::launched) ended.push_back(make_transition(exited, app));
    if (app.state == PresenceState::seen) ended.push_back(make_transition(gone, app));
  }

  // 4. New processes, children after their new parents, at most 17 passes.
  std::vector<const RunningAppProcess*> pending;
  for (const auto& [pid, p] : current)
    if (!t.attributions.contains(pid)) pending.push_back(p);
  for (int pass = 0; pass < kInheritancePasses && !pending.empty(); ++pass) {
    std::vector<const RunningAppProcess*> deferred;
    for (const RunningAppProcess* p : pending) {
      auto key = decide_key(t, current, *p);
      if (!key) {
        deferred.push_back(p);
        continue;
      }
      t.attributions[p->pid] = PidAttribution{p->bundle_id, std::move(*key)};
    }
    pending = std::move(deferred);
  }
  for (const RunningAppProcess* p : pending) t.attributions[p->pid] = PidAttribution{p->bundle_id, p->bundle_id};

  // 5. Processes per app.
  std::set<std::string> fresh;
  for (const auto& [pid, a] : t.attributions) {
    const RunningAppProcess* p = find(current, pid);
    auto it = t.app_presences.find(a.app_key);
    if (it == t.app_presences.end()) {
      AppPresence app;
      app.bundle_id = p->bundle_id;
      app.team_id = p->team_id;
      app.reported_pid = pid;
      it = t.app_presences.emplace(a.app_key, std::move(app)).first;
      fresh.insert(a.app_key);
    }
    AppPresence& app = it->second;
    app.pids.insert(pid);
    if (app.bundle_id != a.app_key && a.own_bundle_id == a.app_key && p != nullptr) {
      app.bundle_id = p->bundle_id;
      app.team_id = p->team_id;
    }
  }

  // 6. Decisions per app.
  std::vector<PresenceTransition> out = std::move(ended);
  for (auto& [key, app] : t.app_presences) {
    std::optional<std::uint32_t> windowed;
    for (std::uint32_t pid : app.pids) {
      const RunningAppProcess* p = find(current, pid);
      if (p != nullptr && p->has_window) {
        windowed = pid;
        break;
      }
    }
    if (fresh.contains(key)) {
      if (windowed) {
        app.state = PresenceState::launched;
        app.reported_pid = *windowed;
        out.push_back(make_transition(launched, app));
      } else {
        app.state = PresenceState::seen;
        app.reported_pid = *app.pids.begin();
        out.push_back(make_transition(seen, app));
      }
      continue;
    }
    switch (app.state) {
      case PresenceState::seen:
        if (windowed) {
          out.push_back(make_transition(gone, app));
          app.state = PresenceState::launched;
          app.reported_pid = *windowed;
          app.pending_quit = false;
          out.push_back(make_transition(launched, app));
        }
        break;
      case PresenceState::exited:
        if (windowed) {
          app.state = PresenceState::launched;
          app.reported_pid = *windowed;
          app.pending_quit = false;
          out.push_back(make_transition(launched, app));
        }
        break;
      case PresenceState::launched:
        if (windowed) {
          app.pending_quit = false;
        } else if (!app.pending_quit) {
          app.pending_quit = true;
          app.pending_since_ms = now_ms;
        } else {
          const std::uint64_t waited = now_ms > app.pending_since_ms ? now_ms - app.pending_since_ms : 0;
          if (waited > kQuitDebounceMs) {
            out.push_back(make_transition(exited, app));
            app.state = PresenceState::exited;
            app.pending_quit = false;
          }
        }
        break;
    }
  }
  return out;
}

}  // namespace app_presence
