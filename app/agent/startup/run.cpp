#include "app/agent/startup/run.h"

#include <cstdio>

#include "app/agent/modes/cli_modes.h"
#include "app/agent/startup/instance_lock.h"
#include "app/agent/startup/run_events.h"
#include "app/agent/startup/workers.h"
#include "core/logging/logging.h"
#include "core/logging/rotating_file.h"
#include "platform/files.h"

namespace lib {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

void default_print(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

// A start that ends before logging is attached still leaves its reason in the log file
// (the state folder is owner-only by then).
void log_start_failure(const std::filesystem::path& state_dir, const std::vector<std::string>& lines) {
  const std::filesystem::path dir = state_dir / "logs";
  if (!owner_only_fs::ensure_owner_only_folder(state_dir, dir)) return;
  auto sink = logging::RotatingFileSink::open(dir);
  if (!sink) return;
  for (const std::string& line : lines)
    (*sink)->write(logging::Level::Error, kLogTarget,
                   logging::format_record(base::system_clock(), kLogTarget, logging::Level::Error, line));
}

}  // namespace

std::string no_instance_lock_line(std::string_view reason) {
  if (reason.empty()) return std::string(kNoInstanceLock);
  return "Morvenet cannot take its instance lock (" + std::string(reason) + "); exiting.";
}

std::string links_not_delivered_line(std::string_view reason) {
  return "Morvenet is already running for this state folder, but its links did not reach it (" + std::string(reason) +
         "); exiting.";
}

std::string cannot_protect_line(std::string_view error) {
  return "Morvenet cannot protect its state folder (" + std::string(error) + "); exiting.";
}

RunResult run(RunOptions o) {
  const auto print = o.print_error ? o.print_error : std::function<void(std::string_view)>(default_print);
  services::Services& s = o.services;
  const std::span<const std::string> argv(o.argv);
  RunResult result;

  // Special modes: entry 1 compared whole and case-sensitive.
  switch (cli_modes::mode_of(argv)) {
    case cli_modes::Mode::Elevated:
      result.exit_code = s.integration->run_elevated_mode(argv.subspan(1));
      return result;
    case cli_modes::Mode::UninstallCleanup:
      result.exit_code = s.integration->cleanup_and_register(argv.subspan(1));
      return result;
    case cli_modes::Mode::MachineRegistration:
      result.exit_code = s.integration->register_machine_host(argv.subspan(1));
      return result;
    case cli_modes::Mode::None:
      break;
  }

  // The native-messaging host touches neither the state folder nor the lock.
  if (s.integration->is_host_launch(argv)) {
    s.integration->host_loop();
    return result;
  }

  // The state folder, owner-only.
  if (o.state_dir) {
    if (auto st = owner_only_fs::ensure_owner_only_folder(*o.state_dir, *o.state_dir); !st) {
      print(cannot_protect_line(st.error().message));
      result.exit_code = kCannotStart;
      return result;
    }
  }

  // The single-instance lock.
  const auto lock = o.take_lock ? o.take_lock(o.state_dir) : instance_lock::acquire(o.state_dir);
  if (lock == platform::instance_lock::InstanceLockResult::AlreadyRunning) {
    if (o.hand_over) {
      if (auto st = o.hand_over(); !st) {
        print(links_not_delivered_line(st.error().message));
        result.exit_code = kLinksNotDelivered;
        return result;
      }
    }
    print(kAlreadyRunning);
    return result;
  }
  if (lock == platform::instance_lock::InstanceLockResult::Failed) {
    const std::string line = no_instance_lock_line(instance_lock::last_failure_reason());
    print(line);
    if (o.state_dir) {
      std::vector<std::string> lines;
      if (std::string why = instance_lock::last_failure(); !why.empty()) lines.push_back(std::move(why));
      lines.push_back(line);
      log_start_failure(*o.state_dir, lines);
    }
    result.exit_code = kCannotStart;
    return result;
  }

  // The application with its managed state and handlers.
  std::optional<platform::shell::HeadlessShell> own_shell;
  platform::shell::Shell* shell = o.shell;
  if (!shell) shell = &own_shell.emplace(platform::shell::HeadlessOptions{.quit_on_signals = true});
  o.env.state_dir = o.state_dir;
  App app(*shell, std::move(o.services), std::move(o.env));
  shell->set_menu_handler([&app](std::string_view id) { app.services().ui->on_menu_event(app, id); });
  platform::shell::CommandHandler commands;
  if (o.make_command_handler) {
    commands = o.make_command_handler(app);
    shell->set_command_handler(commands);
  }

  // The application context, on a thread with an 8 MiB stack.
  base::Status context = base::fail("not created");
  auto started = run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
      context = app.services().context->generated_context();
    } catch (...) {
      context = base::fail("an exception left the context creation");
    }
  });
  if (!started) {
    app.panic("unable to create thread with 8MiB stack");
    result.exit_code = 101;
    return result;
  }
  if (!context) {
    print("tarvik_desktop: the generated application context failed during its creation (" +
          context.error().message + ")");
    result.exit_code = 101;
    return result;
  }

  if (o.on_app) o.on_app(app);
  result.agent_ran = true;
  const platform::shell::RunOutcome out =
      shell->run([&app, &commands](const platform::shell::RunEvent& e) {
        on_run_event(app, e);
        // The tray's status row follows the agent's state also while no page asks for it
        // (a windowed session: the one with a main window).
        if (e.kind == platform::shell::RunEventKind::ready && !app.setup_failed() && commands &&
            app.shell().has_window("main"))
          app.spawn("tray-status", [commands](const services::ThreadEnv& env) { tray_status_loop(commands, env); });
      });
  result.exit_code = out.exit_code;
  result.restart = out.restart;
  if (o.end_process) o.end_process(result);
  return result;
}

}  // namespace lib
