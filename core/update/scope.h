// Whether a program lies inside a folder, compared component by component: the test
// behind the install scope (a machine-wide copy lies inside one of the system's program
// folders). Case-sensitive, as this platform's file names are.
#pragma once

#include <filesystem>
#include <span>

namespace update {

// True when `program` lies inside `folder`: "." components dropped, ".." removing the
// component before it, and `program` having more components than `folder`.
bool lies_inside(const std::filesystem::path& program, const std::filesystem::path& folder);

// True when `program` lies inside any of `folders`.
bool lies_inside_any(const std::filesystem::path& program, std::span<const std::filesystem::path> folders);

}  // namespace update
