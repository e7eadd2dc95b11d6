#include "app/integration/native_messaging/native_messaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <system_error>

#include "app/account/enrollment/handoff.h"
#include "core/browsers/browsers.h"
#include "core/identity_checks/control_url.h"
#include "platform/fd_io.h"
#include "platform/identity.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/registry.h"

namespace native_messaging {
namespace {

namespace reg = platform::windows::registry;
constexpr std::size_t kMaxManifestBytes = 1u << 20;

std::string random_hex16() {
  std::random_device rd;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) out.push_back(digits[rd() & 0xf]);
  return out;
}

// True when `path` is already this user's regular file of mode 0644 holding exactly `bytes`.
bool holds_already(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0644 ||
      st.st_uid != ::geteuid() || static_cast<std::uint64_t>(st.st_size) != bytes.size())
    return false;
  const auto held =
      platform::read_file_bounded(path, bytes.size(), platform::Follow::no_links, platform::Require::regular_file);
  return held && *held == bytes;
}

// Replaces `path` with `bytes` through a new temporary file in the same folder; nothing is
// written when the file holds them already (a start that finds its registration in place).
bool replace_file(const fs::path& path, std::string_view bytes) {
  if (!path.has_parent_path() || !path.has_filename()) return false;
  if (holds_already(path, bytes)) return true;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  const fs::path tmp = path.parent_path() / (path.filename().string() + "." + random_hex16() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0 && platform::write_all(fd, bytes).has_value() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Removes a file; "not found" counts as removed.
bool remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::optional<std::string> read_small(const fs::path& path) {
  return platform::read_file_bounded(path, kMaxManifestBytes, platform::Follow::links, platform::Require::regular_file);
}

std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : p) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool same_components(std::string_view a, std::string_view b) {
  const bool abs_a = !a.empty() && (a[0] == '/' || a[0] == '\\');
  const bool abs_b = !b.empty() && (b[0] == '/' || b[0] == '\\');
  return abs_a == abs_b && components(a) == components(b);
}

fs::path copy_name(const HostRegistration& entry) { return entry.host + ".json"; }

// A browser's user-data folder is there when it holds more than the manifest copies that
// the registration itself put below it.
bool user_data_present(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "NativeMessagingHosts") return true;
  return false;
}

std::optional<fs::path> manifest_folder(const Env& env) {
  if (!env.state_dir) return std::nullopt;
  return *env.state_dir / native_host::kManifestFolderName;
}

}  // namespace

Env process_env() {
  using platform::windows::util::KnownFolder;
  using platform::windows::util::known_folder_path;
  Env env;
  if (auto exe = platform::process::process_image_path(platform::process::current_process_id()))
    env.program_path = exe->string();
  env.state_dir = app_identity::local_state_dir();
  env.local_app_data = known_folder_path(KnownFolder::local_app_data);
  env.profile = known_folder_path(KnownFolder::profile);
  if (auto roaming = known_folder_path(KnownFolder::roaming_app_data)) env.folder_roots.config = *roaming;
  if (env.profile) env.folder_roots.home = *env.profile;
  return env;
}

bool write_manifest_file(const fs::path& path, const base::Json& manifest) {
  return replace_file(path, native_host::manifest_text(manifest));
}

std::optional<base::Json> read_manifest_file(const fs::path& path) {
  auto text = read_small(path);
  if (!text) return std::nullopt;
  auto parsed = base::parse_strict(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<base::Json> registered_manifest(Hive hive, std::string_view registry_key) {
  auto value = reg::get_string_value(hive, registry_key);
  if (!value || !*value) return std::nullopt;
  return read_manifest_file(fs::path(**value));
}

bool set_host_value(const HostRegistration& entry, const fs::path& manifest_path, const native_host::FolderRoots& roots) {
  if (!reg::set_string_value(entry.hive, entry.registry_key, std::nullopt, manifest_path.string())) return false;
  const auto bytes = read_small(manifest_path);
  if (!bytes) return false;
  bool ok = true;
  for (const fs::path& folder : native_host::browser_folders(entry.browser, entry.hive, roots))
    ok = replace_file(folder / copy_name(entry), *bytes) && ok;
  return ok;
}

bool delete_host_key(const HostRegistration& entry, const native_host::FolderRoots& roots) {
  bool ok = static_cast<bool>(reg::delete_tree(entry.hive, entry.registry_key));
  for (const fs::path& folder : native_host::browser_folders(entry.browser, entry.hive, roots))
    ok = remove_file(folder / copy_name(entry)) && ok;
  return ok;
}

void remove_legacy_registrations(Hive hive, const fs::path& folder, const native_host::FolderRoots& roots) {
  const auto entries = native_host::legacy_host_entries(hive, folder);
  for (const HostRegistration& e : entries) {
    auto value = reg::get_string_value(hive, e.registry_key);
    if (value && *value && same_components(**value, e.manifest_file.string())) (void)delete_host_key(e, roots);
  }
  for (const HostRegistration& e : entries) (void)remove_file(e.manifest_file);
}

void ensure_registered(const Env& env) {
  const auto folder = manifest_folder(env);
  if (!env.program_path || !folder || !env.local_app_data) return;
  remove_legacy_registrations(Hive::current_user, *folder, env.folder_roots);
  for (const HostRegistration& e : native_host::current_host_entries(Hive::local_machine, *folder)) {
    auto m = registered_manifest(Hive::local_machine, e.registry_key);
    if (m && m->is_object()) {
      auto path = m->find("path");
      if (path != m->end() && path->is_string() && path->get_ref<const std::string&>() == *env.program_path) return;
    }
  }
  for (const HostRegistration& e : native_host::current_host_entries(Hive::current_user, *folder)) {
    const base::Json manifest = native_host::manifest_for_browser(e.firefox, e.host, *env.program_path);
    if (write_manifest_file(e.manifest_file, manifest)) (void)set_host_value(e, e.manifest_file, env.folder_roots);
  }
}

void ensure_registered() { ensure_registered(process_env()); }

std::vector<NativeHostStatus> registration_status(const Env& env) {
  std::vector<NativeHostStatus> rows;
  if (!env.program_path || !env.local_app_data || !env.profile) return rows;
  const base::Json expected = native_host::manifest_for_browser(false, native_host::kCurrentHost, *env.program_path);
  for (const auto& [browser, dir] : browsers::chromium_user_data_dirs(env.folder_roots.config, *env.profile)) {
    if (browser != "chrome" && browser != "edge") continue;
    bool listed = false;
    for (const auto& r : rows) listed = listed || r.browser == browser;
    if (listed || !user_data_present(dir)) continue;
    const auto key = native_host::registry_key_for_browser(browser, native_host::kCurrentHost);
    bool registered = false;
    for (Hive hive : {Hive::current_user, Hive::local_machine}) {
      auto m = registered_manifest(hive, *key);
      if (m && base::json_equal(*m, expected)) {
        registered = true;
        break;
      }
    }
    rows.push_back({browser, registered});
  }
  return rows;
}

std::vector<NativeHostStatus> registration_status() { return registration_status(process_env()); }

bool is_host_launch(std::span<const std::string> argv) { return native_host::is_host_launch(argv); }

void host_loop(std::span<const std::string> argv) {
  // A browser that closes the pipe ends the loop through a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const bool companion = native_host::caller_is_companion(argv, control_url::development_configuration());
  const native_host::ReadExact read = [](char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(0, buf + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  };
  const native_host::WriteAll write = [](std::string_view bytes) { return platform::write_all(1, bytes).has_value(); };
  const native_host::Handoff handoff = []() -> std::expected<std::string, std::string> {
    auto r = handoff::request_handoff();
    if (r) return *r;
    return std::unexpected(handoff::error_display(r.error()));
  };
  native_host::serve(read, write, companion, handoff);
}

}  // namespace native_messaging
