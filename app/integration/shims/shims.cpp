#include "app/integration/shims/shims.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "app/account/session/session.h"
#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/slot.h"
#include "base/utf8.h"
#include "core/logging/logging.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace shims {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string strip_trailing_separators(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// The first `n` characters of valid UTF-8 `s` (bytes for text that is not UTF-8).
std::string first_chars(std::string_view s, std::size_t n) {
  if (!base::utf8::valid(s)) return std::string(s.substr(0, std::min(n, s.size())));
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[pos]);
    pos += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return std::string(s.substr(0, std::min(pos, s.size())));
}

void add_once(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

std::optional<std::string> run_for_real(const proc::Command& c, std::chrono::nanoseconds timeout) {
  return proc::run_captured(c, timeout, kOutputCap, false);
}

std::optional<std::string> run_tool(const Deps& deps, const fs::path& tool, const UserFolders& folders,
                                    std::string_view subcommand) {
  const proc::Command c = tool_command(tool, folders, subcommand);
  return deps.run ? deps.run(c, deps.timeout) : run_for_real(c, deps.timeout);
}

void log_info(const Deps& deps, const std::string& line) {
  if (deps.info) deps.info(line);
}

}  // namespace

std::optional<fs::path> find_cli() {
  auto exe = platform::process::process_image_path(platform::process::current_process_id());
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  fs::path tool = exe->parent_path() / "cli" / "morvenet";
  std::error_code ec;
  if (!fs::is_regular_file(tool, ec)) return std::nullopt;
  return tool;
}

std::optional<UserFolders> user_folder() {
  using platform::windows::util::KnownFolder;
  using platform::windows::util::known_folder_path;
  auto local = known_folder_path(KnownFolder::local_app_data);
  auto profile = known_folder_path(KnownFolder::profile);
  if (!local || !profile) return std::nullopt;
  return UserFolders{{"XDG_DATA_HOME", local->string()}, {"HOME", profile->string()}};
}

bool is_agent_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<base::Json> answer_of(std::string_view output) {
  while (!output.empty()) {
    const auto nl = output.find('\n');
    const std::string_view line = output.substr(0, nl);
    const std::string_view t = trim(line);
    if (!t.empty() && t.front() == '{') {
      auto parsed = base::parse_strict(t);
      if (!parsed) return std::nullopt;
      return std::move(*parsed);
    }
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::string mask_reason(std::string_view reason, const UserFolders& folders) {
  std::vector<std::string> texts;
  for (const auto& [name, folder] : folders) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    std::string t = strip_trailing_separators(ec ? folder : canonical.string());
    if (!t.empty() && std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(std::move(t));
  }
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string out(reason);
  for (const std::string& t : texts) {
    std::string next;
    std::size_t pos = 0;
    while (true) {
      const auto hit = out.find(t, pos);
      if (hit == std::string::npos) break;
      next.append(out, pos, hit - pos);
      next += '~';
      pos = hit + t.size();
    }
    next.append(out, pos);
    out = std::move(next);
  }
  return first_chars(out, kReasonChars);
}

RunOutcome run_outcome(const std::optional<base::Json>& answer, const UserFolders& folders) {
  RunOutcome o;
  if (!answer || !answer->is_object()) return o;
  const auto ok = answer->find("ok");
  if (ok == answer->end() || !ok->is_boolean()) return o;
  if (ok->get<bool>()) {
    o.kind = RunOutcome::Kind::done;
    if (auto c = answer->find("changed"); c != answer->end() && c->is_boolean()) o.changed = c->get<bool>();
    if (auto a = answer->find("agents"); a != answer->end() && a->is_array()) {
      for (const auto& e : *a)
        if (e.is_string() && is_agent_name(e.get_ref<const std::string&>())) o.agents.push_back(e.get<std::string>());
    }
    return o;
  }
  o.kind = RunOutcome::Kind::refused;
  std::string reason = "no reason given";
  if (auto e = answer->find("error"); e != answer->end() && e->is_string()) reason = e->get<std::string>();
  o.reason = mask_reason(reason, folders);
  return o;
}

std::string log_line(std::string_view subcommand, const RunOutcome& o) {
  const std::string word(subcommand);
  switch (o.kind) {
    case RunOutcome::Kind::done: {
      std::string names;
      for (const auto& a : o.agents) names += (names.empty() ? "" : ", ") + a;
      if (names.empty()) names = "none";
      return "shims: " + word + " ok (changed: " + (o.changed ? "true" : "false") + ", agents: " + names + ")";
    }
    case RunOutcome::Kind::refused: return "shims: " + word + " refused: " + o.reason;
    case RunOutcome::Kind::no_answer:
      return "shims: " + word + " gave no answer (not started, over " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kRunTimeout).count()) +
             " s or no JSON line)";
    case RunOutcome::Kind::not_managed: return "shims: terminal shims not managed (" + o.reason + ")";
  }
  return {};
}

TerminalAgentsStatus status_of(const std::optional<base::Json>& answer) {
  TerminalAgentsStatus s;
  if (!answer || !answer->is_object()) return s;
  if (auto ok = answer->find("ok"); ok != answer->end() && ok->is_boolean() && !ok->get<bool>()) return s;
  const auto installed = answer->find("installed");
  if (installed == answer->end() || !installed->is_boolean()) return s;
  if (auto a = answer->find("agents"); a != answer->end() && a->is_array()) {
    for (const auto& e : *a) {
      if (!e.is_object()) continue;
      auto shim = e.find("shim");
      auto agent = e.find("agent");
      if (shim == e.end() || !shim->is_boolean() || !shim->get<bool>()) continue;
      if (agent == e.end() || !agent->is_string() || !is_agent_name(agent->get_ref<const std::string&>())) continue;
      add_once(s.agents, agent->get<std::string>());
    }
  }
  // The tool writes each system-Path agent as {"agent": name, "path": folder}; a plain name
  // is read too.
  if (auto a = answer->find("system_path_agents"); a != answer->end() && a->is_array()) {
    for (const auto& e : *a) {
      const base::Json* name = &e;
      if (e.is_object()) {
        auto agent = e.find("agent");
        if (agent == e.end()) continue;
        name = &*agent;
      }
      if (name->is_string() && is_agent_name(name->get_ref<const std::string&>()))
        add_once(s.system_path_agents, name->get<std::string>());
    }
  }
  s.state = installed->get<bool>() ? TerminalAgentsState::installed : TerminalAgentsState::not_installed;
  return s;
}

proc::Command tool_command(const fs::path& tool, const UserFolders& folders, std::string_view subcommand) {
  proc::Command c = proc::with_c_locale(proc::Command{tool, {std::string(subcommand)}, std::nullopt, std::nullopt});
  for (const auto& [name, value] : folders) c.env->push_back(name + "=" + value);
  return c;
}

std::string_view action_word(Action a) { return a == Action::install ? "install-shims" : "uninstall-shims"; }

std::optional<Action> desired_action(const Situation& s) {
  if (s.enrolled) {
    if (!s.policy_applied) return std::nullopt;
    return s.ingest_on ? Action::install : Action::uninstall;
  }
  if (s.was_enrolled || s.session_not_found) return Action::uninstall;
  return std::nullopt;
}

void run_manager(const Deps& deps, base::Clock& clock, base::Sleeper& sleeper, base::StopSignal& stop) {
  (void)clock;
  const std::optional<fs::path> tool = deps.find_cli ? deps.find_cli() : std::nullopt;
  const std::optional<UserFolders> folders = deps.user_folder ? deps.user_folder() : std::nullopt;
  std::optional<Action> last;
  bool was_enrolled = false;
  bool not_managed_logged = false;
  while (!stop.stop_requested()) {
    Situation s;
    s.policy_applied = deps.policy_applied && deps.policy_applied();
    s.enrolled = deps.is_enrolled && deps.is_enrolled();
    s.session_not_found = deps.session_not_found && deps.session_not_found();
    s.ingest_on = deps.ingest_enabled && deps.ingest_enabled();
    if (s.enrolled) was_enrolled = true;
    s.was_enrolled = was_enrolled;
    const std::optional<Action> want = desired_action(s);
    if (want && want != last) {
      if (!tool || !folders) {
        if (!not_managed_logged) {
          not_managed_logged = true;
          RunOutcome o;
          o.kind = RunOutcome::Kind::not_managed;
          o.reason = !tool ? "no morvenet next to the app" : "no user folder";
          log_info(deps, log_line(action_word(*want), o));
        }
      } else {
        const auto output = run_tool(deps, *tool, *folders, action_word(*want));
        const RunOutcome o = run_outcome(output ? answer_of(*output) : std::nullopt, *folders);
        last = want;
        log_info(deps, log_line(action_word(*want), o));
      }
    }
    if (!sleeper.sleep_ms(kCycleMs, &stop)) return;
  }
}

Deps process_deps() {
  Deps d;
  d.policy_applied = [] { return rdl::policy_applied(); };
  d.is_enrolled = [] { return session::is_enrolled(); };
  d.ingest_enabled = [] { return rdl::ingest_enabled(); };
  d.session_not_found = [] { return session::read_state().state == session::SessionReadState::not_found; };
  d.info = [](std::string_view line) {
    if (logging::enabled(logging::Level::Info, kLogTarget)) logging::info(kLogTarget, line);
  };
  return d;
}

void install_or_uninstall(base::Clock& clock, base::Sleeper& sleeper, base::StopSignal& stop) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  run_manager(process_deps(), clock, sleeper, stop);
}

TerminalAgentsStatus StatusCache::status(const Deps& deps, const base::Clock& clock) {
  std::lock_guard lock(mu_);
  const std::optional<fs::path> tool = deps.find_cli ? deps.find_cli() : std::nullopt;
  const std::optional<UserFolders> folders = deps.user_folder ? deps.user_folder() : std::nullopt;
  const std::int64_t began = clock.monotonic_ms();
  if (last_ && began - last_->first < kStatusCacheMs && began >= last_->first) return last_->second;
  TerminalAgentsStatus s;
  if (tool && folders) {
    const auto output = run_tool(deps, *tool, *folders, "shims-status");
    s = status_of(output ? answer_of(*output) : std::nullopt);
  }
  last_ = std::make_pair(began, s);
  return s;
}

TerminalAgentsStatus status() {
  static StatusCache cache;
  static const Deps deps = process_deps();
  return cache.status(deps, base::system_clock());
}

}  // namespace shims
