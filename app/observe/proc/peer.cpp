#include "app/observe/proc/peer.h"

#include <sys/stat.h>

#include "core/catalog/lookups.h"
#include "platform/file_info.h"
#include "platform/process.h"
#include "platform/tcp_owner.h"

namespace proc {

PeerIdentity peer_process_identity(std::uint16_t peer_port, std::uint16_t local_port) {
  platform::tcp_owner::Query q;
  q.client = {platform::tcp_owner::kLoopback, peer_port};
  q.server = {platform::tcp_owner::kLoopback, local_port};
  q.excluded_pid = platform::process::current_process_id();
  q.recent = &platform::tcp_owner::recent_peers();
  PeerIdentity id;
  auto owner = platform::tcp_owner::connection_owner(q);
  if (!owner || !owner->pid) return id;
  id.pid = *owner->pid;
  if (auto image = platform::process::process_image_path(*owner->pid)) id.image_path = image->string();
  return id;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

FileInfoPorts default_file_info_ports() {
  FileInfoPorts p;
  p.accepted_names = [](std::string_view slug) { return catalog::related_names_for_slug(slug); };
  p.stamp = [](const std::string& path) { return file_stamp(path); };
  p.signer = [](const std::string& path) -> std::optional<std::string> {
    auto info = platform::windows::file_info::read_version_info(path);
    if (!info) return std::nullopt;
    return info->signer_publisher;
  };
  return p;
}

VerdictCache::VerdictCache(FileInfoPorts ports) : ports_(std::move(ports)) {
  if (!ports_.clock) ports_.clock = &base::system_clock();
}

std::size_t VerdictCache::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool VerdictCache::process_file_info(const PeerIdentity& identity, std::string_view runtime_slug) {
  if (!identity.image_path) return false;
  const std::vector<std::string> names = ports_.accepted_names ? ports_.accepted_names(runtime_slug)
                                                               : std::vector<std::string>{};
  if (names.empty()) return false;
  const std::string& path = *identity.image_path;
  const std::optional<FileStamp> stamp = ports_.stamp ? ports_.stamp(path) : std::nullopt;
  auto key = std::make_pair(path, std::string(runtime_slug));
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      const std::int64_t age = ports_.clock->monotonic_ms() - it->second.stored_at_ms;
      if (it->second.stamp == stamp && age >= 0 && age < kVerdictMaxAgeMs) return it->second.verdict;
    }
  }
  const std::optional<std::string> org = ports_.signer ? ports_.signer(path) : std::nullopt;
  const bool verdict = org && catalog::contains_trimmed(*org, names);
  std::lock_guard lock(mu_);
  // Full: a new key empties the cache first; replacing a key never does.
  if (!entries_.contains(key) && entries_.size() >= kVerdictCacheLimit) entries_.clear();
  entries_.insert_or_assign(std::move(key), Entry{verdict, stamp, ports_.clock->monotonic_ms()});
  return verdict;
}

bool process_file_info(const PeerIdentity& identity, std::string_view runtime_slug) {
  static VerdictCache cache;
  return cache.process_file_info(identity, runtime_slug);
}

}  // namespace proc
