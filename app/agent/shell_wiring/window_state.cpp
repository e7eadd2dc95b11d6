#include "app/agent/shell_wiring/window_state.h"

#include <cmath>

#include "app/agent/state/app.h"
#include "base/json.h"
#include "core/logging/logging.h"
#include "platform/atomic_write.h"
#include "platform/read_file.h"

namespace shell_wiring {
namespace {

constexpr std::size_t kMaxFile = 64 * 1024;
constexpr double kMaxSize = 100000;
constexpr double kMaxOffset = 100000;

std::optional<double> number(const base::Json& o, std::string_view key, double lo, double hi) {
  const base::Json* v = base::find_member(o, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < lo || d > hi) return std::nullopt;
  return d;
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  auto parsed = base::parse_strict(text);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [label, entry] : parsed->items()) {
    if (!entry.is_object()) continue;
    const auto x = number(entry, "x", -kMaxOffset, kMaxOffset), y = number(entry, "y", -kMaxOffset, kMaxOffset);
    const auto w = number(entry, "width", 1, kMaxSize), h = number(entry, "height", 1, kMaxSize);
    if (!x || !y || !w || !h) continue;
    out[label] = WindowGeometry{*x, *y, *w, *h};
  }
  return out;
}

std::string serialize_window_states(const WindowStates& states) {
  base::Json o = base::Json::object();
  for (const auto& [label, g] : states)
    o[label] = base::Json{{"height", g.height}, {"width", g.width}, {"x", g.x}, {"y", g.y}};
  return base::dump_compact(o);
}

WindowStateKeeper::WindowStateKeeper(platform::shell::Shell& shell, std::filesystem::path file)
    : shell_(shell), file_(std::move(file)) {}

void WindowStateKeeper::track(std::string_view label) {
  std::optional<WindowGeometry> stored;
  {
    std::lock_guard lock(mu_);
    if (!loaded_) {
      loaded_ = true;
      if (auto text = platform::read_file_bounded(file_, kMaxFile)) states_ = parse_window_states(*text);
    }
    tracked_.emplace(label);
    if (auto it = states_.find(label); it != states_.end()) stored = it->second;
  }
  if (stored) {
    (void)shell_.set_window_inner_size(label, stored->width, stored->height);
    (void)shell_.set_window_position(label, stored->x, stored->y);
  }
  (void)shell_.on_window_event(label, [this](const platform::shell::WindowEvent& e) {
    using K = platform::shell::WindowEventKind;
    // A drag reports many steps: they are kept in memory, the file is written at a close
    // request and at the end.
    if (e.kind == K::resized || e.kind == K::moved) read_window(e.label);
    if (e.kind == K::close_requested) {
      read_window(e.label);
      save();
    }
  });
}

void WindowStateKeeper::save() {
  std::set<std::string, std::less<>> labels;
  {
    std::lock_guard lock(mu_);
    labels = tracked_;
  }
  for (const auto& l : labels) read_window(l);
  std::lock_guard lock(mu_);
  if (!dirty_) return;
  write_locked();
  dirty_ = false;
}

void WindowStateKeeper::read_window(std::string_view label) {
  const auto size = shell_.window_inner_size(label);
  const auto scale = shell_.window_scale_factor(label);
  const auto position = shell_.window_position(label);
  if (!size || !scale || !position || !(*scale > 0) || size->width == 0 || size->height == 0) return;
  const WindowGeometry g{position->x, position->y, size->width / *scale, size->height / *scale};
  std::lock_guard lock(mu_);
  auto it = states_.find(label);
  if (it != states_.end() && it->second == g) return;
  states_[std::string(label)] = g;
  dirty_ = true;
}

void WindowStateKeeper::write_locked() {
  if (auto st = atomic_json::write_file_atomically(file_, serialize_window_states(states_)); !st)
    logging::warn(lib::kLogTarget, "window state: " + st.error().message);
}

}  // namespace shell_wiring
