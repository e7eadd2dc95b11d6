#include "cli/capture/capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/clock.h"
#include "base/utf8.h"
#include "cli/capture/capture_proxy.h"
#include "cli/capture/output.h"
#include "cli/capture_shape/summary.h"
#include "cli/cert/der.h"
#include "cli/exec/dispatch.h"
#include "cli/launch/launch.h"


namespace capture {
namespace fs = std::filesystem;

namespace {

bool valid_agent_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  return name[0] != '-' && std::ranges::all_of(name, allowed);
}

// The folder for the CA files: made new inside the temporary folder, owner-only from the
// start.
base::Result<fs::path> make_ca_folder() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path temp = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::uint32_t nanos = now_ns < 0 ? 0 : static_cast<std::uint32_t>(now_ns % 1'000'000'000);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", nanos);
  for (int attempt = 0; attempt < 32; ++attempt) {
    const fs::path folder =
        temp / ("morvenet-capture-" + std::to_string(::getpid()) + "-" + hex + "-" + std::to_string(attempt));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno == EEXIST) continue;
    return base::fail("cannot make a folder for the CA in " + base::utf8::lossy(temp.string()) + ": " +
                      std::strerror(errno));
  }
  return base::fail("cannot make a new folder for the CA in " + base::utf8::lossy(temp.string()));
}

// Deletes the CA folder when the run leaves, whatever way.
struct CaFolder {
  std::optional<fs::path> path;
  void remove() {
    if (!path) return;
    std::error_code ignored;
    fs::remove_all(*path, ignored);
    path.reset();
  }
  ~CaFolder() { remove(); }
};

}  // namespace

std::optional<CaptureArgs> parse_capture_args(std::span<const std::string> args) {
  if (args.empty() || !valid_agent_name(args[0])) return std::nullopt;
  CaptureArgs out;
  out.agent = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out") {
      if (out.out || i + 1 >= args.size() || args[i + 1].empty() || args[i + 1] == "--") return std::nullopt;
      out.out = args[++i];
    } else if (a == "--") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return std::nullopt;
      out.command = args[i + 1];
      out.command_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
      return out;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

exec::EnvPairs capture_environment(std::uint16_t port, const fs::path& ca_pem, const fs::path& bundle_pem) {
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(port);
  return {{"HTTPS_PROXY", proxy_url},
          {"https_proxy", proxy_url},
          {"NODE_EXTRA_CA_CERTS", base::utf8::lossy(ca_pem.string())},
          {"SSL_CERT_FILE", base::utf8::lossy(bundle_pem.string())},
          {"MORVENET_SHIM_ACTIVE", "1"}};
}

std::string system_text() { return capture_shape::system_words(); }

std::string utc_date(std::int64_t now_ms) {
  const std::int64_t seconds = now_ms < 0 ? 0 : now_ms / 1000;
  const auto date = cert::civil_date_from_days(seconds / 86400);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  return text;
}

std::string folder_stamp(std::int64_t now_ms) {
  const std::int64_t seconds = now_ms < 0 ? 0 : now_ms / 1000;
  const auto date = cert::civil_date_from_days(seconds / 86400);
  const std::int64_t in_day = seconds % 86400;
  char text[40];
  std::snprintf(text, sizeof text, "%04lld%02u%02uT%02lld%02lld%02lldZ", static_cast<long long>(date.year), date.month,
                date.day, static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                static_cast<long long>(in_day % 60));
  return text;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

void print_line(std::string_view text) { exec::write_message(text); }

void report_not_started(std::string_view agent, std::string_view reason) {
  print_line("cannot capture " + std::string(agent) + ": " + one_line(reason) + "; nothing started");
}

int run_capture(std::span<const std::string> raw_args) {
  auto args = parse_capture_args(raw_args);
  if (!args) {
    print_line(kUsage);
    return 2;
  }
  const std::int64_t start_ms = base::system_clock().now_ms();
  auto plan = launch::build_launch_plan(args->command, args->command_args, launch::process_launch_env());
  if (!plan) {
    print_line(plan.error().message);
    return 2;
  }
  fs::path out_folder;
  if (args->out) {
    out_folder = *args->out;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      report_not_started(args->agent, "no home folder (HOME is not set); give --out <dir>");
      return 2;
    }
    out_folder = fs::path(home) / "morvenet-captures" / (args->agent + "-" + folder_stamp(start_ms));
  }
  const std::string out_text = base::utf8::lossy(out_folder.string());
  // The folders this run makes for the capture go again, while still empty, when the
  // command never ran.
  struct MadeFolders {
    std::vector<fs::path> made;  // deepest first
    ~MadeFolders() {
      for (const fs::path& f : made) ::rmdir(f.c_str());
    }
  } made_folders;
  {
    std::error_code exists_ec;
    for (fs::path f = out_folder; !f.empty() && !fs::exists(fs::symlink_status(f, exists_ec)); f = f.parent_path()) {
      made_folders.made.push_back(f);
      if (f == f.parent_path()) break;
    }
    const std::error_code ec = make_private_folders(out_folder);
    if (ec) {
      report_not_started(args->agent, "the folder " + out_text + ": " + ec.message());
      return 2;
    }
  }
  auto proxy = start_capture_proxy();
  if (!proxy) {
    report_not_started(args->agent, proxy.error().message);
    return 2;
  }
  CaFolder ca_folder;
  {
    auto folder = make_ca_folder();
    if (!folder) {
      report_not_started(args->agent, folder.error().message);
      return 2;
    }
    ca_folder.path = *folder;
  }
  auto files = cert::write_capture_ca_files(proxy->state->ca, *ca_folder.path);
  if (!files) {
    report_not_started(args->agent, files.error().message);
    return 2;
  }
  const std::string probe = probe_version(args->command);
  const exec::EnvPairs environment = capture_environment(proxy->port, files->cert_path, files->bundle_path);
  std::string names;
  for (const auto& [name, value] : environment) names += (names.empty() ? "" : ", ") + name;
  print_line("capturing " + args->agent + " into " + out_text + "; the agent gets " + names);

  auto code = exec::run_child(exec::ChildCommand{plan->program, plan->arguments, plan->raw_arguments, environment});
  if (!code) {
    print_line("failed to exec '" + args->command + "': " + code.error().message);
    return 127;
  }
  made_folders.made.clear();
  const CaptureShape shape = stop_and_collect(std::move(*proxy), probe, system_text(), utc_date(start_ms));
  ca_folder.remove();
  if (auto written = write_outputs(out_folder, shape); written) {
    print_line("capture written to " + out_text + " (capture.json, summary.md)");
  } else {
    print_line("the capture was not written: " + one_line(written.error().message));
  }
  if (auto cause = capture_shape::explain_outcome(shape)) print_line(*cause);
  return *code;
}

std::optional<std::string> join_thread(std::thread& worker) {
  if (worker.joinable()) worker.join();
  return std::nullopt;
}

}  // namespace capture
