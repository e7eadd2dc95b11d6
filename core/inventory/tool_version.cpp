#include "core/inventory/tool_version.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "core/assets/runtime_rows.h"
#include "platform/export_files.h"
#include "platform/identity.h"
#include "platform/proc.h"

namespace inventory {
namespace {

namespace fs = std::filesystem;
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

// An empty owner-only folder that is the run's HOME, removed with whatever the tool left
// in it; in the runtime folder (tmpfs, the user's own), else the temporary folder.
class ScratchHome {
 public:
  ScratchHome() {
    auto parent = app_identity::runtime_dir();
    std::error_code ec;
    const fs::path base = parent ? *parent : fs::temp_directory_path(ec);
    if (auto made = platform::export_files::make_private_folder(base, "version-home-")) path_ = *made;
  }
  ~ScratchHome() {
    if (!path_.empty()) platform::export_files::remove_tree(path_);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// True when `path` lies below `folder` (component by component).
bool below(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end() && p != path.end();
}

std::optional<std::string> run_for_version(const fs::path& program, const fs::path& home) {
  const fs::path folder = program.parent_path();
  if (!program.is_absolute() || folder.empty()) return std::nullopt;
  const ScratchHome scratch;
  if (scratch.path().empty()) return std::nullopt;
  proc::Command run;
  run.program = program;
  run.args = {"--version"};
  proc::Command command = proc::with_tool_path_env(std::move(run), folder.native());
  command.env->push_back("HOME=" + scratch.path().native());
  // A Volta shim finds its tools through VOLTA_HOME, which defaults to ~/.volta.
  if (!home.empty() && below(program, home / ".volta")) command.env->push_back("VOLTA_HOME=" + (home / ".volta").native());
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
