// tarvik-dev-harness: runs the desktop agent headless, exactly as the program does, and
// drives it the way the web front end would: each line on standard input is
//   <command> [<JSON arguments>]
// and is invoked through the agent's command dispatch; the answer is printed as one line
//   <command> ok <JSON answer>        or        <command> error <text>
// The agent ends when the input ends. A development aid for the demo and the end-to-end
// tests; never shipped.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/desktop/desktop.h"
#include "app/agent/modes/cli_modes.h"
#include "app/integration/native_messaging/native_messaging.h"
#include "base/json.h"
#include "platform/shell.h"

namespace {

// The next line of standard input, read from the descriptor itself: a thread waiting in
// the stdio reader would hold the stream's lock, and the program's exit flushes every
// stream under its lock. False at the end of the input.
bool next_line(std::string& pending, std::string& line) {
  for (;;) {
    if (const auto lf = pending.find('\n'); lf != std::string::npos) {
      line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      return true;
    }
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      line = std::move(pending);
      pending.clear();
      return !line.empty();
    }
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

void serve_commands(platform::shell::HeadlessShell& shell) {
  shell.wait_until_ready();
  std::printf("ready\n");
  std::fflush(stdout);
  std::string pending, line;
  while (next_line(pending, line)) {
    if (line.empty()) continue;
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    base::Json args = base::Json::object();
    if (space != std::string::npos) {
      auto parsed = base::parse_strict(line.substr(space + 1));
      if (!parsed) {
        std::printf("%s error %s\n", name.c_str(), parsed.error().message.c_str());
        std::fflush(stdout);
        continue;
      }
      args = std::move(*parsed);
    }
    auto answer = shell.invoke(name, args);
    if (answer) std::printf("%s ok %s\n", name.c_str(), base::dump_compact(*answer).c_str());
    else std::printf("%s error %s\n", name.c_str(), answer.error().message.c_str());
    std::fflush(stdout);
  }
  // The end of the input ends the agent, through its exit steps as a quit signal would.
  shell.request_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The special modes and the native-messaging host run as the program runs them: the
  // agent's apply starts this harness again as its elevated helper, which must end as soon
  // as its job is done, not wait for commands.
  const std::vector<std::string> words(argv, argv + argc);
  if (cli_modes::mode_of(words) != cli_modes::Mode::None || native_messaging::is_host_launch(words))
    return desktop::main_entry(argc, argv);
  // The quit signals are the shell's: blocked here, before the command thread starts, so
  // that they reach the shell's watcher and the agent ends through its exit steps instead
  // of dying on the command thread.
  sigset_t quit;
  sigemptyset(&quit);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quit, sig);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  platform::shell::HeadlessOptions shell_options;
  shell_options.quit_on_signals = true;
  platform::shell::HeadlessShell shell(shell_options);
  lib::RunOptions options = desktop::run_options(argc, argv);
  options.shell = &shell;
  std::thread(serve_commands, std::ref(shell)).detach();
  const int code = lib::run(std::move(options)).exit_code;
  // The agent has gone through its exit steps. The command thread may still wait for a
  // ready that never came (an agent that ended at start, another copy running), so the
  // process ends here without waiting for it or destroying the shell it holds.
  std::fflush(nullptr);
  std::_Exit(code);
}
