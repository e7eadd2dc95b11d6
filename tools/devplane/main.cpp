// devplane [--port N] [--record DIR] [--script FILE] [--state FILE] [--complete-signin]
// --state seeds the shared state of the routes (for example {"policy":{...},"otlp_port":N})
// Prints "devplane: listening on 127.0.0.1:<port>" and serves until SIGTERM or SIGINT.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tools/devplane/devplane.h"

namespace {

constexpr const char* kUsage =
    "usage: devplane [--port N] [--record DIR] [--script FILE] [--state FILE] [--complete-signin]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A TCP port in decimal, 0 (any free port) to 65535; nothing else.
std::optional<int> parse_port(const std::string& text) {
  int port = -1;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, port);
  if (text.empty() || ec != std::errc() || ptr != end || port < 0 || port > 65535) return std::nullopt;
  return port;
}

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  devplane::DevPlane::Options opt;
  std::string script_path, state_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devplane: %s needs a value\n", a.c_str());
        std::fputs(kUsage, stderr);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      const std::string value = next();
      const auto port = parse_port(value);
      if (!port) {
        std::fprintf(stderr, "devplane: --port takes a number from 0 to 65535, not '%s'\n", value.c_str());
        return usage();
      }
      opt.port = *port;
    } else if (a == "--record") opt.record_dir = next();
    else if (a == "--script") script_path = next();
    else if (a == "--state") state_path = next();
    else if (a == "--complete-signin") opt.complete_signin = true;
    else return usage();
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // threads inherit the mask; main waits below

  devplane::DevPlane plane(opt);
  if (!script_path.empty()) {
    const auto text = read_whole(script_path);
    if (!text) {
      std::fprintf(stderr, "devplane: the script %s cannot be read\n", script_path.c_str());
      return 2;
    }
    auto script = base::parse_strict(*text);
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
    const auto text = read_whole(state_path);
    if (!text) {
      std::fprintf(stderr, "devplane: the state file %s cannot be read\n", state_path.c_str());
      return 2;
    }
    auto seed = base::parse_strict(*text);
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
