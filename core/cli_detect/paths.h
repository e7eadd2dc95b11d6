// Path texts as the command-line tool detection compares them. Both platforms' rules are
// plain text processing, so each helper takes a `windows` flag where the platforms differ:
// with it, "\" separates, names lose their ".exe", ".cmd" and ".ps1" endings and letters
// are compared lower-cased; without it (this program on Linux), "/" separates and names
// are taken as they are.
//
// The comparison form used by the desktop-app tests (path_under and the others below) is
// the same on both platforms: "\" turned into "/", lower-cased with the full Unicode
// mapping, and a leading "//?/" (the form of the \\?\ prefix) cut. A component is a piece
// between "/" characters of that form. All functions are pure and never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli_detect {

// `base` without its trailing "\" and "/", the separator, then `relative` with every "/"
// replaced by that separator.
std::string join_path(bool windows, std::string_view base, std::string_view relative);

// Every "\" turned into "/"; with `lowercase` the result lower-cased (full mapping).
std::string slash_path(std::string_view path, bool lowercase);

// With `windows`: lower-cased, then one trailing ".exe", ".cmd" or ".ps1" cut. Without:
// the name unchanged.
std::string normalise_program_name(bool windows, std::string_view name);

// ASCII-lower-cased; a trailing ".exe" cut when the name is longer than four characters.
std::string normalise_exe_name(std::string_view name);

// The text after the last "\" or "/" (the whole text when there is none).
std::string_view file_name_of(std::string_view path);

// The comparison form described above.
std::string comparison_path(std::string_view path);

// True when `child` lies strictly below `parent`: in comparison form, with the parent's
// trailing "/" cut, the child has no "." or ".." component, starts with the parent and a
// "/", and something other than "/" follows.
bool path_under(std::string_view child, std::string_view parent);

// path_under of `child` and the folder that holds `executable`; false when that folder has
// fewer than two components (empty ones and "?" not counted), so a drive root never counts.
bool path_under_exe_folder(std::string_view child, std::string_view executable);
// The same test under the name the running-process rules use.
inline bool lies_in_folder_of(std::string_view child, std::string_view executable) {
  return path_under_exe_folder(child, executable);
}

// A component that is exactly "windowsapps".
bool has_windowsapps_component(std::string_view path);

// A component "app-" followed by a digit and then digits and "." only (app-1.27.4).
bool has_versioned_app_component(std::string_view path);

// True when forced; false without a path; else either component test.
bool is_store_or_versioned_app_path(const std::optional<std::string>& path, bool forced);

// True when `child` and `parent` both lie below the same package folder of `root` (the
// root and the child's first component below it).
bool same_store_package(std::string_view child, std::string_view parent, std::string_view root);
inline bool same_package_folder(std::string_view child, std::string_view parent, std::string_view root) {
  return same_store_package(child, parent, root);
}

}  // namespace cli_detect
