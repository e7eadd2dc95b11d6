// The reader of an update package for a per-user installation: a gzip-compressed tar of
// the install folder, read as a stream and checked entry by entry before a sink sees it.
//
// Only regular files and folders pass; a link of either kind, a device or a FIFO ends
// the read. Names are relative: an absolute name or a ".." component ends the read,
// "." components and a leading "./" are dropped. Long names come from pax ("path") or GNU
// ("L") headers. The total of the file sizes and the number of entries are bounded, and
// every header's checksum is checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace update::tar {

struct Limits {
  std::uint64_t max_total_bytes = 1ull << 30;
  std::size_t max_entries = 100'000;
};

struct Entry {
  enum class Kind { file, folder };
  Kind kind = Kind::file;
  std::string name;  // relative, "/"-separated, no "." or ".." components, no trailing "/"
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // the permission bits
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Status begin(const Entry& entry) = 0;
  virtual base::Status data(std::string_view bytes) = 0;
  virtual base::Status end() = 0;
};

// Writes the package's entries below `root`, a staged folder (platform/staging.h): folders
// with their way, files new with the entry's mode.
class TreeSink final : public Sink {
 public:
  explicit TreeSink(std::filesystem::path root) : root_(std::move(root)) {}
  base::Status begin(const Entry& entry) override;
  base::Status data(std::string_view bytes) override;
  base::Status end() override;

 private:
  std::filesystem::path root_;
  platform::UniqueFd fd_;
};

// Reads at most `size` bytes into `buf`: the count (0 at the end), or none on an error.
using ReadFn = std::function<std::optional<std::size_t>(char* buf, std::size_t size)>;

// Decompresses and reads the whole package; the first refusal or sink error ends it.
base::Status read_gzip_tar(const ReadFn& read, Sink& sink, const Limits& limits);

// The checked relative form of an entry name; an error for an absolute name or "..".
base::Result<std::string> clean_name(std::string_view name);

}  // namespace update::tar
