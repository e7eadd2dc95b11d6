// Reading the AI tools' session-log folders: listing a folder without following links,
// and opening a log file for reading while its tool keeps writing it.
//
// A folder is listed with fstatat(AT_SYMLINK_NOFOLLOW) on each entry, so a symbolic link is
// reported as a link and never followed; size, whole seconds of st_mtim and st_dev/st_ino
// come from that stat. A log file is opened O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC and
// must be a regular file (a FIFO or device named like a log would block a read); its size
// is read from the open descriptor. The folder given to `list` is itself opened following
// links: the caller decides which folders may be links (a root named by a variable).
//
// Path keys (`path_key`) are a path's text as UTF-8 with `/` separators, every byte that
// is not valid UTF-8 replaced by U+FFFD, so that a key comes out the same in every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform::log_dir {

enum class EntryKind : std::uint8_t { folder, regular, link, other };

struct Entry {
  std::string name;  // the entry's name as the folder holds it (bytes)
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_secs = 0;  // 0 when the time lies before the epoch
  std::uint64_t dev = 0, ino = 0;
};

// The entries of `folder` (without "." and ".."), in no particular order. An entry whose
// stat fails is left out. Fails when the folder cannot be opened or read.
Result<std::vector<Entry>> list(const std::filesystem::path& folder);

// Device and inode of `folder`, following links; none when it cannot be read or is not a
// folder. Two roots with the same identity are one folder.
struct FolderId {
  std::uint64_t dev = 0, ino = 0;
  bool operator==(const FolderId&) const = default;
};
std::optional<FolderId> folder_id(const std::filesystem::path& folder);

// A log file open for reading.
class LogFile {
 public:
  // Opens `path` without following a link as its last step; refuses anything but a
  // regular file ("not a regular file", kind invalid_input).
  static Result<LogFile> open(const std::filesystem::path& path);

  // The current size of the open file.
  Result<std::uint64_t> size() const;
  std::uint64_t dev() const { return dev_; }
  std::uint64_t ino() const { return ino_; }
  // Reads up to out.size() bytes from `offset`, fewer only at end of file; gives the
  // number read.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;

 private:
  explicit LogFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::uint64_t dev_ = 0, ino_ = 0;
};

// A hint that `length` bytes from `offset` of the log file at `path` will be read soon, so
// that the disk fetches them while the caller works on another file. Opened as `LogFile`
// opens; a file that cannot be opened is passed over.
void will_read(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

// The path's key text (see above).
std::string path_key(const std::filesystem::path& path);

}  // namespace platform::log_dir
