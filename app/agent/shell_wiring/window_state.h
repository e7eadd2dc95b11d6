// `.window-state.json` in the state folder: the size and position of each window by its
// label, and nothing else of a window's state:
//   {"main":{"height":660,"width":470,"x":120,"y":80},"settings":{...}}
// A window gets its stored geometry when it is created (the settings window's minimum
// size check runs after it); the keeper follows the windows' resizes and moves in memory
// and writes the file when a window is asked to close and when the program ends.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace shell_wiring {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowGeometry {
  double x = 0;
  double y = 0;
  double width = 0;   // logical inner size
  double height = 0;
  bool operator==(const WindowGeometry&) const = default;
};
using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// The file's windows; an entry that is not an object of four finite numbers within the
// screen's reach (sizes 1 to 100,000, positions -100,000 to 100,000) is left out, and a
// text that is no JSON object gives none.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);

class WindowStateKeeper {
 public:
  WindowStateKeeper(platform::shell::Shell& shell, std::filesystem::path file);

  // Gives the window its stored geometry and follows it from now on.
  void track(std::string_view label);
  // Reads every tracked window that exists and writes the file when something changed.
  void save();

 private:
  void read_window(std::string_view label);
  void write_locked();

  platform::shell::Shell& shell_;
  std::filesystem::path file_;
  std::mutex mu_;
  WindowStates states_;
  bool loaded_ = false;
  bool dirty_ = false;
  std::set<std::string, std::less<>> tracked_;
};

}  // namespace shell_wiring
