// The installation of a per-user copy on Linux: the package (a gzip tar of the install
// folder with manifest.json) is streamed into a fresh owner-only staging folder beside
// the install folder while its signature is computed; only when both minisign
// signatures verify is it unpacked there and checked (manifest name and version, the
// programs present); then the install folder and the staged tree change places in one
// exchange, and the old files stay as `<install folder>.previous` until the next start.
// Any failure before the exchange removes the staging folder and leaves the running
// version as it was.
#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

#include "app/ui/update/updater.h"
#include "core/logging/logging.h"
#include "core/update/minisign.h"
#include "core/update/package.h"
#include "core/update/tar_reader.h"
#include "platform/read_file.h"
#include "platform/staging.h"

namespace update {
namespace {

std::string status_text(long status) {
  const std::string_view reason = http::reason_phrase(status);
  return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// Removes the staging folder when the installation ends, whatever way it ends.
struct StagingGuard {
  fs::path path;
  ~StagingGuard() {
    if (!path.empty()) platform::staging::remove_tree(path);
  }
};

}  // namespace

base::Status Updater::download_and_install(const UpdateRecord& record) {
  if (!state_.try_begin_install()) return base::fail(std::string(kInstallRunning));
  struct InstallGuard {
    UpdateState& s;
    ~InstallGuard() { s.end_install(); }
  } install_guard{state_};

  // No downgrade and no replay: the update must still rank above the running version.
  const auto running = parse_release_version(settings_.running_version);
  if (!running || !is_newer(record.semver, *running))
    return base::fail("the update " + record.version + " is not newer than the running version " +
                      settings_.running_version);
  if (auto st = check_transport_url(record.download_url, "update download URL"); !st) return st;
  if (settings_.install_dir.empty()) return base::fail("the installation folder is not known");

  auto key = minisign::parse_public_key(settings_.pubkey);
  if (!key) return base::fail("the updater's public key is unusable: " + key.error().message);
  auto sig = minisign::parse_signature(record.signature);
  if (!sig) return base::fail("the update signature is unusable: " + sig.error().message);
  minisign::Verifier verifier(*key, std::move(*sig));
  if (auto st = verifier.start(); !st) return st;

  auto staging = platform::staging::make_beside(settings_.install_dir);
  if (!staging) return std::unexpected(staging.error());
  StagingGuard guard{*staging};

  // The download, streamed into the staging folder and the verifier.
  auto package = platform::staging::create_file(*staging, "package", 0600);
  if (!package) return std::unexpected(package.error());
  std::uint64_t received = 0;
  bool too_large = false;
  base::Status write_status;
  http::Request req;
  req.url = record.download_url;
  req.headers = settings_.headers;
  bool has_accept = false;
  for (const auto& [k, v] : req.headers) has_accept = has_accept || k == "Accept" || k == "accept";
  if (!has_accept) req.headers.emplace_back("Accept", "application/octet-stream");
  req.headers.emplace_back("User-Agent", "tarvik-desktop/" + settings_.running_version);
  req.connect_timeout_ms = settings_.download_connect_ms;
  req.timeout_ms = settings_.download_total_ms;
  req.low_speed_bytes = settings_.download_low_speed_bytes;
  req.low_speed_seconds = settings_.download_low_speed_seconds;
  req.max_redirects = 5;
  req.max_response_bytes = std::numeric_limits<std::size_t>::max();  // the cap is counted below
  req.ca_file = settings_.ca_file;
  req.on_body = [&](std::string_view piece) {
    received += piece.size();
    if (received > settings_.max_package_bytes) {
      too_large = true;
      return false;
    }
    verifier.update(piece);
    write_status = platform::staging::write_all(package->get(), piece);
    return static_cast<bool>(write_status);
  };
  auto resp = client().send(req);
  if (too_large) return base::fail("update package larger than " + std::to_string(settings_.max_package_bytes) + " bytes");
  if (!write_status) return write_status;
  if (!resp) return base::fail("the update download failed: " + resp.error().message);
  if (resp->status < 200 || resp->status > 299)
    return base::fail("Download request failed with status: " + status_text(resp->status));
  if (::fsync(package->get()) != 0) return base::fail("the downloaded package could not be written");
  package->reset();

  // Nothing is unpacked before both signatures verify.
  if (auto st = verifier.finish(); !st) return st;

  auto opened = platform::open_regular_file(*staging / "package");
  if (!opened) return base::fail("the downloaded package cannot be read");
  char head[4] = {};
  const auto n = platform::read_some(opened->fd.get(), head, sizeof head);
  if (!n || detect_package_kind(std::string_view(head, *n)) != PackageKind::gzip_tar)
    return base::fail("the update package is not a gzip tar archive of the installation");
  if (::lseek(opened->fd.get(), 0, SEEK_SET) != 0) return base::fail("the downloaded package cannot be read");

  const fs::path tree = *staging / "tree";
  if (auto st = platform::staging::make_folder(*staging, "tree"); !st) return st;
  tar::TreeSink sink(tree);
  const int fd = opened->fd.get();
  const tar::ReadFn read = [fd](char* buf, std::size_t size) { return platform::read_some(fd, buf, size); };
  if (auto st = tar::read_gzip_tar(read, sink, tar::Limits{kMaxInstalledBytes, 100'000}); !st)
    return base::fail("the update package was refused: " + st.error().message);

  // The manifest names this product and exactly the feed's version.
  auto manifest_text = platform::read_file_bounded(tree / "manifest.json", 65536, platform::Follow::no_links,
                                                   platform::Require::regular_file);
  if (!manifest_text) return base::fail("the update package has no manifest.json");
  auto manifest = base::parse_strict(*manifest_text);
  const std::string* name = manifest ? base::find_string(*manifest, "name") : nullptr;
  const std::string* version = manifest ? base::find_string(*manifest, "version") : nullptr;
  if (!name || *name != "tarvik-desktop") return base::fail("the update package's manifest does not name tarvik-desktop");
  if (!version || *version != record.version)
    return base::fail("the update package's manifest names version " + (version ? *version : std::string("none")) +
                      ", not " + record.version);
  for (const auto& program : settings_.required_programs) {
    struct stat st {};
    if (::lstat((tree / program).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
      return base::fail("the update package lacks the program " + program);
  }
  for (const auto& file : settings_.required_files) {
    struct stat st {};
    if (::lstat((tree / file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return base::fail("the update package lacks the file " + file);
  }

  // The one step that puts the new version in place.
  if (auto st = platform::staging::exchange(settings_.install_dir, tree); !st) return st;
  fs::path previous = settings_.install_dir;
  previous += ".previous";
  platform::staging::remove_tree(previous);
  std::error_code ec;
  fs::rename(tree, previous, ec);
  if (ec) logging::warn(kLogTarget, "update: the previous installation could not be kept: " + ec.message());
  logging::info(kLogTarget, "update: version " + record.version + " is installed in " + settings_.install_dir.string());
  return {};
}

void Updater::remove_previous_install() {
  if (settings_.install_dir.empty()) return;
  fs::path previous = settings_.install_dir;
  previous += ".previous";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(previous, ec))) return;
  platform::staging::remove_tree(previous);
  logging::info(kLogTarget, "update: removed the previous installation " + previous.string());
}

}  // namespace update
