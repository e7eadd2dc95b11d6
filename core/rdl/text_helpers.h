// Small pure helpers of the shared library: a component-wise, case-insensitive "lies
// below" test for Windows-form paths, trimming, domain-name syntax, "owner/repo" source
// slugs, the port range check and the executables of an installed-program record. None
// fails or logs: malformed input gives false or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace path_util {

// Lower-cased components: a leading \\?\ or \\.\ dropped; split at "\" and "/"; empty and
// "." pieces skipped; ".." removes the last kept component, never a first one ending in
// ":" (a drive), and is ignored at the start.
std::vector<std::string> split_components(std::string_view path);

// True when the root is present, has at least one component, has fewer components than
// the path and every root component equals the path's at the same position.
bool is_under_root(std::string_view path, const std::optional<std::string>& root);

// The executables that the two command-like texts of an installed-program record name (its
// uninstall command and its display icon), in record order: 0 to 2 paths.
std::vector<std::string> join2(const std::optional<std::string>& uninstall_command,
                               const std::optional<std::string>& display_icon);

}  // namespace path_util

namespace text {

// A copy of the trimmed text (Unicode white space) when present and not empty after it.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& value);

// 1 to 253 bytes, at least two labels separated by "."; every label 1 to 63 bytes of
// a-z, 0-9 and "-", neither beginning nor ending with "-".
bool is_domain_name(std::string_view text);

}  // namespace text

namespace net {

// (valid, port truncated to 16 bits): valid exactly when present and 1024 <= port <= 65535.
std::pair<bool, std::uint16_t> is_unprivileged_port(std::optional<std::uint64_t> port);

}  // namespace net

namespace assets {

// "owner/repo": both parts 1 to 100 bytes of ASCII letters, digits, ".", "-" and "_",
// neither "." nor ".." (so a second "/" fails).
bool is_owner_repo_slug(std::string_view text);

}  // namespace assets
