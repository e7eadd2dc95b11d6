// Deep links `morvenet:` on Linux. A start whose arguments hold such URLs hands them, each
// in its standard serialised form, to the settings window's deep-link handler (directly or
// through the running agent). The scheme is registered by a desktop entry in the user's
// applications folder, made the default handler in mimeapps.list when no other program
// holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deep_link {

inline constexpr std::string_view kScheme = "morvenet";
inline constexpr std::string_view kDesktopFile = "ai.welvi.tarvik-desktop.desktop";
inline constexpr std::string_view kMimeType = "x-scheme-handler/morvenet";

// The serialised form of an absolute URL of a non-special scheme (the URL Standard's basic
// parser and serialiser, without a base): the scheme in lower case, tabs and newlines
// removed, the host and path percent-encoded, dot segments resolved. None when the text is
// not such a URL (no scheme, a special scheme, a forbidden host code point, a bad port).
std::optional<std::string> serialise_url(std::string_view text);

// The arguments that are morvenet URLs (the scheme in any letter case), serialised.
std::vector<std::string> urls_from_args(const std::vector<std::string>& args);

// One argument of a desktop entry's Exec key, quoted by the Desktop Entry rules and then
// escaped for the file's string value.
std::string exec_argument(std::string_view arg);

// The desktop entry for `program`.
std::string desktop_entry(std::string_view program);

// mimeapps.list with our entry as the scheme's default, or none when another program holds
// the scheme already (or the text already says so).
std::optional<std::string> with_default_handler(std::string_view mimeapps);

}  // namespace deep_link
