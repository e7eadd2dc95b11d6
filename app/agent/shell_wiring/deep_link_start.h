// The deep-link side of the program's start: the `morvenet:` scheme's registration for this
// user, the running agent's instance socket, and a later start that hands its links (or a
// request for the main window) to the running agent.
//
// The link texts and files are app/ui/deep_link/, the socket's protocol app/ui/instance/;
// the links reach the settings window through shell_wiring::deliver_links.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace lib {
class App;
}

namespace shell_wiring {

class Parts;

// The HKCU key whose default value is the scheme's command.
inline constexpr std::string_view kSchemeCommandKey = R"(Software\Classes\morvenet\shell\open\command)";
// How long a start waits for the running agent's answer.
inline constexpr std::chrono::milliseconds kForwardDeadline{2000};

// "\"<program>\" \"%1\"": the scheme command of the registry.
std::string scheme_command(const std::filesystem::path& program);

// Makes `program` this user's handler of the scheme: the desktop entry in
// `<data home>/applications`, the default in `<config home>/mimeapps.list` unless another
// program holds the scheme, and the scheme command in HKCU. Each step that fails is
// reported in the error; the others still run.
base::Status register_scheme(const std::filesystem::path& program, const std::filesystem::path& data_home,
                             const std::filesystem::path& config_home);
// register_scheme with the user's folders ($XDG_DATA_HOME or ~/.local/share,
// $XDG_CONFIG_HOME or ~/.config).
base::Status register_scheme_for_user(const std::filesystem::path& program);

// The instance socket of the current user in the runtime folder; none when either is
// unknown.
std::optional<std::filesystem::path> instance_socket();

// Hands the links to the running agent; succeeds when it answered "ok", else says why.
base::Status forward_links(const std::filesystem::path& socket, const std::vector<std::string>& urls);
// Asks the running agent to show its main window; true when it answered "ok".
bool ask_show_main(const std::filesystem::path& socket);

// Serves the instance socket on a thread of the application until it stops: links go to
// the settings window, a request for the main window shows it. An error when the socket
// cannot be opened.
base::Status serve_instance(lib::App& app, Parts& parts, const std::filesystem::path& socket);

}  // namespace shell_wiring
