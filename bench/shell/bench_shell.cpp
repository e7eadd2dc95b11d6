// The windowed shell as the program runs it, under a virtual display: the time from the
// program's start to the main page's first load, the settings window's first page load,
// a second opening while it is open (a focus, no load), and the resident memory of the
// program with its web processes (main only, settings open, settings closed again).
//
//   bench_shell [rounds]   (run through bench/shell/run.sh)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/agent/shell_wiring/shell_wiring.h"
#include "app/agent/windowed/windowed.h"
#include "app/ui/assets/asset_table.h"
#include "app/ui/context/context.h"
#include "app/ui/context/pages.h"
#include "app/ui/settings_window/settings_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The process's start on the steady clock: its start tick in /proc/self/stat.
Clock::time_point process_start() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i != 22) continue;
    const double start_s = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const double age_s = boot.tv_sec + boot.tv_nsec / 1e9 - start_s;
    return Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(age_s));
  }
  return Clock::now();
}

struct Memory {
  long rss_kb = 0;  // resident, shared pages counted in every process
  long pss_kb = 0;  // proportional: shared pages divided among their users
};

long field_kb(const std::string& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// Memory of this process and every process below it (the web engine's).
Memory memory_tree() {
  std::map<int, int> parent;
  std::map<int, long> rss;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("PPid:", 0) == 0) parent[pid] = std::atoi(line.c_str() + 5);
        if (line.rfind("VmRSS:", 0) == 0) rss[pid] = std::atol(line.c_str() + 6);
      }
    }
    ::closedir(d);
  }
  const int self = static_cast<int>(::getpid());
  Memory total;
  for (const auto& [pid, kb] : rss) {
    for (int p = pid, hops = 0; p > 1 && hops < 64; p = parent.count(p) ? parent[p] : 0, ++hops) {
      if (p == self) {
        total.rss_kb += kb;
        total.pss_kb += field_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
        break;
      }
    }
  }
  return total;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point started = process_start();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (auto c = lib::generated_context(assets::embedded_table())) lib::install_current(std::move(*c));
  auto made = windowed::make_shell(lib::context_pages());
  if (!made || !*made) {
    std::fprintf(stderr, "bench_shell: no windowed shell (%s)\n", made ? "no display" : made.error().message.c_str());
    return 1;
  }
  platform::shell::Shell& shell = **made;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int, std::less<>> loads;
  shell.set_page_load_handler([&](std::string_view label, platform::shell::PageLoadKind kind) {
    if (kind != platform::shell::PageLoadKind::finished) return;
    std::lock_guard lock(mu);
    ++loads[std::string(label)];
    cv.notify_all();
  });
  auto wait_loads = [&](const std::string& label, int count) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return loads[label] >= count; });
  };
  if (auto st = shell.create_window(shell_wiring::main_window_spec(lib::current())); !st) {
    std::fprintf(stderr, "bench_shell: %s\n", st.error().message.c_str());
    return 1;
  }
  int failures = 0;
  std::thread driver;
  shell.run([&](const platform::shell::RunEvent& e) {
    if (e.kind != platform::shell::RunEventKind::ready) return;
    driver = std::thread([&] {
      if (!wait_loads("main", 1)) {
        ++failures;
        shell.request_exit(1);
        return;
      }
      const double first_main = ms_since(started);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      settings_window::SettingsWindows settings(shell, {});
      std::vector<double> first_load, focus;
      std::vector<Memory> mem_main, mem_open, mem_closed;
      for (int r = 0; r < rounds; ++r) {
        mem_main.push_back(memory_tree());
        auto t = Clock::now();
        if (!settings.open_window(std::nullopt) || !wait_loads("settings", r + 1)) {
          ++failures;
          break;
        }
        first_load.push_back(ms_since(t));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        mem_open.push_back(memory_tree());
        t = Clock::now();
        (void)settings.open_window(std::nullopt);  // focus only
        focus.push_back(ms_since(t));
        settings.close();
        for (int i = 0; i < 600 && shell.has_window("settings"); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        mem_closed.push_back(memory_tree());
      }
      std::printf("start to main page loaded: %.0f ms\n", first_main);
      std::printf("settings window, first page load (median of %zu): %.0f ms\n", first_load.size(), median(first_load));
      std::printf("settings window, second opening (focus only): %.2f ms\n", median(focus));
      auto mib = [](const std::vector<Memory>& v, bool pss) {
        std::vector<double> kb;
        for (const auto& m : v) kb.push_back(static_cast<double>(pss ? m.pss_kb : m.rss_kb));
        return median(kb) / 1024;
      };
      for (const bool pss : {false, true})
        std::printf("memory with web processes (%s): main only %.0f MiB, settings open %.0f MiB, after closing %.0f MiB\n",
                    pss ? "PSS" : "RSS", mib(mem_main, pss), mib(mem_open, pss), mib(mem_closed, pss));
      std::fflush(stdout);
      shell.request_exit(failures ? 1 : 0);
    });
  });
  if (driver.joinable()) driver.join();
  return failures ? 1 : 0;
}
