// Whole reads of small files (state files, /proc entries) with a bound on their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

enum class Follow { links, no_links };

// What the opened object must be. Files the agent does not own (the AI tools'
// configuration) are read as regular files only, so that a FIFO or a device under such a
// name neither blocks the reader nor feeds it endless bytes.
enum class Require { any, regular_file };

// The file's bytes, or nothing when it cannot be opened or read or holds more than `max`
// bytes. With Follow::no_links a symbolic link as the last step is not opened.
// With Require::regular_file the opened descriptor must be a regular file.
std::optional<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t max,
                                             Follow follow = Follow::links, Require require = Require::any);

// A regular file opened for a streamed read (links followed, opened non-blocking, the
// type checked on the opened descriptor) with its size at the open.
struct OpenedRegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
enum class OpenFailure { missing, not_regular, failed };
std::expected<OpenedRegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path);

// Reads at most `size` bytes into `buf`: the count read (0 at the end), or nothing on a
// read error.
std::optional<std::size_t> read_some(int fd, char* buf, std::size_t size);

}  // namespace platform
