// devplane [--port N] [--record DIR] [--script FILE] [--state FILE] [--complete-signin]
// --state seeds the shared state of the routes (for example {"policy":{...},"otlp_port":N})
// Prints "devplane: listening on 127.0.0.1:<port>" and serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/devplane/devplane.h"

int main(int argc, char** argv) {
  devplane::DevPlane::Options opt;
  std::string script_path, state_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devplane: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") opt.port = std::stoi(next());
    else if (a == "--record") opt.record_dir = next();
    else if (a == "--script") script_path = next();
    else if (a == "--state") state_path = next();
    else if (a == "--complete-signin") opt.complete_signin = true;
    else {
      std::fprintf(stderr, "usage: devplane [--port N] [--record DIR] [--script FILE] [--state FILE] [--complete-signin]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // threads inherit the mask; main waits below

  devplane::DevPlane plane(opt);
  if (!script_path.empty()) {
    std::ifstream in(script_path);
    std::stringstream ss;
    ss << in.rdbuf();
    auto script = base::parse_strict(ss.str());
    if (!script) {
      std::fprintf(stderr, "devplane: the script is not valid JSON: %s\n", script.error().message.c_str());
      return 2;
    }
    if (auto st = plane.load_script(*script); !st) {
      std::fprintf(stderr, "devplane: %s\n", st.error().message.c_str());
      return 2;
    }
  }
  if (!state_path.empty()) {
    std::ifstream in(state_path);
    std::stringstream ss;
    ss << in.rdbuf();
    auto seed = base::parse_strict(ss.str());
    if (!seed || !seed->is_object()) {
      std::fprintf(stderr, "devplane: the state file is not a JSON object\n");
      return 2;
    }
    std::lock_guard lock(plane.state_mutex());
    for (const auto& [k, v] : seed->items()) plane.state()[k] = v;
  }
  if (!plane.start()) {
    std::fprintf(stderr, "devplane: cannot listen on %s:%d\n", opt.host.c_str(), opt.port);
    return 1;
  }
  std::printf("devplane: listening on %s:%d\n", opt.host.c_str(), plane.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  plane.stop();
  std::printf("devplane: stopped\n");
  return 0;
}
