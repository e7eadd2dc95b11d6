// Who is on the other end of a loopback connection, and whether that program is a build of
// a given AI runtime: its executable's signer must be one of the publishers the catalogue
// lists for the runtime's app (catalog::related_names_for_slug).
//
// Reading a signer is costly, so verdicts are kept in a process-wide cache keyed by
// (image path, runtime slug) for up to 599 s, and only while the file's stamp (device,
// inode, size and modification time) is unchanged. The cache holds at most 256 entries:
// a new key that finds it full empties it first; replacing an existing key never does.
// Linux executables carry no signer, so here every verdict is false.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"

namespace proc {

struct PeerIdentity {
  std::optional<std::string> image_path;  // the peer's executable; none when unreadable
  std::optional<std::uint32_t> pid;
  bool operator==(const PeerIdentity&) const = default;
};

// The owner of the loopback connection from 127.0.0.1:peer_port to 127.0.0.1:local_port
// (never the agent itself) and its executable; both absent when not found.
PeerIdentity peer_process_identity(std::uint16_t peer_port, std::uint16_t local_port);

// What changes when an executable is replaced.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::string& path);

inline constexpr std::size_t kVerdictCacheLimit = 256;
inline constexpr std::int64_t kVerdictMaxAgeMs = 600'000;  // an entry 600 s old is a miss

struct FileInfoPorts {
  // catalog::related_names_for_slug
  std::function<std::vector<std::string>(std::string_view slug)> accepted_names;
  // file_stamp
  std::function<std::optional<FileStamp>(const std::string& path)> stamp;
  // The signer's organisation (platform::windows::file_info::read_version_info).
  std::function<std::optional<std::string>(const std::string& path)> signer;
  const base::Clock* clock = nullptr;
};
FileInfoPorts default_file_info_ports();

class VerdictCache {
 public:
  explicit VerdictCache(FileInfoPorts ports = default_file_info_ports());
  // Whether the peer's executable is signed by one of the runtime's publishers.
  bool process_file_info(const PeerIdentity& identity, std::string_view runtime_slug);
  std::size_t size();

 private:
  struct Entry {
    bool verdict = false;
    std::optional<FileStamp> stamp;
    std::int64_t stored_at_ms = 0;  // monotonic
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, std::string>& k) const {
      return std::hash<std::string>{}(k.first) * 31 + std::hash<std::string>{}(k.second);
    }
  };
  FileInfoPorts ports_;
  std::mutex mu_;  // held for the lookup and the insertion only, never while files are read
  std::unordered_map<std::pair<std::string, std::string>, Entry, KeyHash> entries_;
};

// The process-wide cache.
bool process_file_info(const PeerIdentity& identity, std::string_view runtime_slug);

}  // namespace proc
