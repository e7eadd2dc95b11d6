// Whole reads of small files (state files, /proc entries) with a bound on their size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

enum class Follow { links, no_links };

// The file's bytes, or nothing when it cannot be opened or read or holds more than `max`
// bytes. With Follow::no_links a symbolic link as the last step is not opened.
std::optional<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t max,
                                             Follow follow = Follow::links);

}  // namespace platform
