#include "app/account/log_export/log_export.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/time_text.h"
#include "base/utf8.h"
#include "core/log_redact/log_redact.h"
#include "core/logging/logging.h"
#include "platform/export_files.h"
#include "platform/identity.h"
#include "platform/known_folders.h"
#include "platform/proc.h"
#include "platform/process.h"

namespace export_logs {
namespace {

namespace fs = std::filesystem;

constexpr auto kTarTimeout = std::chrono::seconds(30);
constexpr std::size_t kTarOutputCap = 65'536;
constexpr auto kRevealTimeout = std::chrono::seconds(5);
constexpr std::size_t kRevealOutputCap = 4'096;

std::int64_t unix_secs(const base::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

bool has_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The file manager shows the archive selected (org.freedesktop.FileManager1.ShowItems);
// when no file manager answers and a display is there, the folder opens instead.
void reveal_in_file_manager(const fs::path& archive, const fs::path& downloads) {
  const std::vector<fs::path> dirs = {"/usr/bin", "/bin"};
  if (auto gdbus = find_tool(dirs, "gdbus")) {
    proc::Command c{*gdbus,
                    {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                     "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                     "['" + file_uri(archive) + "']", ""},
                    std::nullopt,
                    std::nullopt};
    auto done = proc::run_captured_status(std::move(c), kRevealTimeout, kRevealOutputCap, true);
    if (done && done->exit_code == 0) return;
  }
  if (!has_env("DISPLAY") && !has_env("WAYLAND_DISPLAY")) return;
  if (auto opener = find_tool(dirs, "xdg-open")) {
    proc::Command c{*opener, {downloads.string()}, std::nullopt, std::nullopt};
    (void)proc::run_captured(std::move(c), kRevealTimeout, kRevealOutputCap, true);
  }
}

}  // namespace

ExportDeps default_deps() {
  ExportDeps d;
  d.downloads = [] {
    return platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::downloads);
  };
  d.work_root = []() -> std::optional<fs::path> {
    auto r = app_identity::runtime_dir();
    if (!r) return std::nullopt;
    return *r;
  };
  d.pid = platform::process::current_process_id();
  d.log_level = [] { return logging::current_level_word(); };
  d.reveal = reveal_in_file_manager;
  return d;
}

std::string stamp(std::int64_t secs) {
  std::string t = usage::format_utc_timestamp(secs < 0 ? 0 : secs);
  std::string out;
  for (char c : t) {
    if (c == '-' || c == ':') continue;
    out += c == 'T' ? '-' : c;
  }
  while (!out.empty() && out.back() == 'Z') out.pop_back();
  return out;
}

std::string about_text(const std::string& version, const std::string& level) {
  return "Morvenet " + version + "\nlog level: " + level + "\nlines are redacted: home folder, e-mail addresses, tokens\n";
}

std::vector<fs::path> list_log_files(const fs::path& log_dir) {
  struct Found {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Found> found;
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    if (e.path().extension() != ".log") continue;
    std::error_code e2;
    if (!e.is_regular_file(e2) || e.is_symlink(e2)) continue;
    const auto mtime = e.last_write_time(e2);
    if (e2) continue;
    found.push_back({e.path(), mtime});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < found.size() && i < kMaxFiles; ++i) out.push_back(found[i].path);
  return out;
}

std::expected<std::size_t, std::string> copy_scrubbed_logs(const std::vector<fs::path>& files, const fs::path& staging,
                                                           const std::string& about) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(ec.message());
  fs::permissions(staging, fs::perms::owner_all, ec);
  std::size_t copied = 0;
  for (const auto& file : files) {
    auto bytes = platform::export_files::read_tail(file, kMaxBytesPerFile);
    if (!bytes) continue;
    const std::string text = log_redact::redact_line(base::utf8::lossy(*bytes));
    std::string name = file.filename().string();
    if (name.empty()) name = "log-" + std::to_string(copied) + ".log";
    if (auto st = platform::export_files::write_new_file(staging / name, text); !st) return std::unexpected(st.error().message);
    ++copied;
  }
  if (auto st = platform::export_files::write_new_file(staging / "about.txt", about); !st)
    return std::unexpected(st.error().message);
  return copied;
}

bool zip_with_tar(const fs::path& tar, const fs::path& staging, const fs::path& archive) {
  const fs::path parent = staging.parent_path();
  const fs::path name = staging.filename();
  if (parent.empty() || name.empty()) return false;
  proc::Command c{tar, {"-a", "-c", "-f", archive.string(), "-C", parent.string(), name.string()},
                  std::vector<std::string>{}, std::nullopt};
  (void)proc::run_captured_status(std::move(c), kTarTimeout, kTarOutputCap, true);
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(archive, ec));
}

std::optional<fs::path> find_tool(const std::vector<fs::path>& dirs, const std::string& name) {
  for (const auto& d : dirs) {
    const fs::path p = d / name;
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (!ec && fs::is_regular_file(st) && (st.permissions() & fs::perms::others_exec) != fs::perms::none) return p;
  }
  return std::nullopt;
}

std::string file_uri(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::expected<std::string, std::string> run(const fs::path& log_dir, const ExportDeps& deps) {
  // 1. Downloads, created when missing.
  const auto downloads = deps.downloads ? deps.downloads() : std::nullopt;
  if (!downloads) return std::unexpected(std::string("no_home"));
  std::error_code ec;
  fs::create_directories(*downloads, ec);
  if (ec) return std::unexpected(std::string("no_home"));

  // 2. Names and the about text.
  const std::string base = "Morvenet-logs-" + stamp(unix_secs(*deps.clock));
  const std::string archive_name = base + ".zip";
  const fs::path archive = *downloads / archive_name;
  const std::string about = about_text(deps.version, deps.log_level ? deps.log_level() : std::string("info"));

  // 3. The private working folder; the staging folder inside it.
  const auto root = deps.work_root ? deps.work_root() : std::nullopt;
  if (!root) return std::unexpected(std::string("failed"));
  auto work = platform::export_files::make_private_folder(*root, "log-export-");
  if (!work) return std::unexpected(work.error().message);
  const fs::path staging = *work / (base + "-" + std::to_string(deps.pid));

  // 4-5. The scrubbed copies.
  auto copied = copy_scrubbed_logs(list_log_files(log_dir), staging, about);
  if (!copied) {
    platform::export_files::remove_tree(*work);
    return std::unexpected(copied.error());
  }

  // 6-8. Packed inside the private folder, then copied owner-only into Downloads.
  const auto tar = find_tool(deps.tool_dirs, "bsdtar");
  const fs::path packed = *work / archive_name;
  bool made = tar && zip_with_tar(*tar, staging, packed);
  if (made) made = platform::export_files::copy_to_owner_only(packed, archive).has_value();
  platform::export_files::remove_tree(*work);
  if (!made) return std::unexpected(std::string("failed"));

  // 9-10. Shown, whatever comes of it; the name is the answer.
  if (deps.reveal) deps.reveal(archive, *downloads);
  return archive_name;
}

}  // namespace export_logs
