// Recorders of every service, for tests only (no program links them): each call is
// recorded in a shared journal (in call order, across threads) and answered from `Knobs`.
// Tests use them to see what start-up, the threads and the exit handling called, and in
// which order. The program builds its real services over services/not_served.h instead.
//
// Journal entries are "<module>::<operation>", with the argument after a blank where one
// matters ("token::run_lifecycle https://fn.example", "power::set_phase 3").
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/services/services.h"

namespace services {

class CallJournal {
 public:
  void record(std::string entry);
  std::vector<std::string> entries() const;
  // How many entries equal `entry`.
  std::size_t count(std::string_view entry) const;
  // How many entries begin with `prefix`.
  std::size_t count_prefix(std::string_view prefix) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

// The answers of the stand-ins; tests change them before start-up.
struct Knobs {
  std::atomic<bool> enrolled{false};
  std::atomic<bool> enrolled_after_load{false};  // is_enrolled after load_at_start
  std::atomic<int> read_state{static_cast<int>(SessionReadState::not_found)};
  std::mutex mu;  // guards the texts below
  std::optional<std::string> functions_url;
  std::optional<std::string> refresh_tray_menu_error;
  std::optional<std::string> context_error;
  std::atomic<std::uint32_t> policy_word{0x0300'0001};  // inactive, unenrolled
  std::atomic<bool> refresh_idle{true};                 // wait_refresh_idle's answer
  std::atomic<bool> pending_settings{false};
  std::atomic<bool> elevated{false};
  std::atomic<bool> host_launch{false};
};

struct StandIns {
  std::shared_ptr<CallJournal> journal;
  std::shared_ptr<Knobs> knobs;
  Services services;
};

// Every service a stand-in sharing one journal and one set of knobs. The elevated and
// machine registration modes parse their arguments (64 on a parse error), answer 77 when
// the knob `elevated` is off and 1 otherwise (the job itself is not available); the
// uninstall clean-up answers 64 or 1. The tray's "quit" and the application menu's
// "app_quit" ask the shell to exit with code 0.
StandIns make_stand_ins();

}  // namespace services
