#include "core/inventory/tool_version.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "core/assets/runtime_rows.h"
#include "platform/proc.h"

namespace inventory {
namespace {

using Key = std::pair<std::string, std::int64_t>;

struct VersionCache {
  std::mutex mu;
  std::map<Key, std::optional<std::string>> entries;
};

VersionCache& cache() {
  static VersionCache* c = new VersionCache;  // lives until the process ends
  return *c;
}

std::atomic<std::uint64_t> runs{0};

std::int64_t mtime_seconds(const std::filesystem::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::optional<std::string> run_for_version(const std::filesystem::path& program, const std::filesystem::path& home) {
  const std::filesystem::path folder = program.parent_path();
  if (!program.is_absolute() || folder.empty()) return std::nullopt;
  proc::Command command = proc::with_tool_path_env({program, {"--version"}, std::nullopt, std::nullopt}, folder.native());
  if (!home.empty()) command.env->push_back("HOME=" + home.native());
  runs.fetch_add(1);
  const auto output = proc::run_captured(std::move(command), kVersionTimeout, kVersionOutputCap, false);
  if (!output) return std::nullopt;
  return assets::parse_version_text(*output);
}

}  // namespace

std::optional<std::string> tool_version(const std::filesystem::path& program, const std::filesystem::path& home) {
  if (!program.is_absolute()) return std::nullopt;
  Key key{program.native(), mtime_seconds(program)};
  {
    std::lock_guard lock(cache().mu);
    if (auto it = cache().entries.find(key); it != cache().entries.end()) return it->second;
  }
  auto version = run_for_version(program, home);
  std::lock_guard lock(cache().mu);
  cache().entries.insert_or_assign(std::move(key), version);
  return version;
}

std::uint64_t version_runs() { return runs.load(); }

}  // namespace inventory
