// Where the records of an observed run go: the desktop agent's hook pipe.
//
// Each metered model request becomes one record that the proxy hands to send_record,
// which wraps it in the hook program's frame (hook_wire::build_frame, runtime "proxy")
// and writes it once with the pipe client of platform/pipe.h: the server must run as our
// own user (SO_PEERCRED), the write has 500 ms, and a record that misses is dropped. The
// tool has no queue, spool or retry of its own.
//
// Pipe names keep their Windows form, "\\.\pipe\<name>": on Linux the pipe <name> is the
// socket <runtime folder>/<name>, where the hook bridge of the desktop agent listens.
//
// The namespace is not `pipe`: POSIX declares a global pipe().
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"

namespace pipe_sink {

// "\\.\pipe\", compared ASCII-case-insensitively.
inline constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

// The destination of records; immutable, shared by the proxy's workers.
struct RdlSink {
  enum class Kind : unsigned char {
    pipe,        // `name` is a pipe name, prefix included
    other_path,  // a TARVIK_CLI_RDL_SOCKET value that is no pipe name: every record is dropped
  };
  Kind kind = Kind::pipe;
  std::string name;

  friend bool operator==(const RdlSink&, const RdlSink&) = default;
};

// The sink of an observed run: none when TARVIK_CLI_NO_RDL is present (any value, also
// empty), else rdl_sink_from_env.
std::optional<RdlSink> sink_for_observed_run();

// From TARVIK_CLI_RDL_SOCKET (absent, not UTF-8 or empty: the default pipe), or none when
// the default name cannot be made.
std::optional<RdlSink> rdl_sink_from_env();

// The same with the variable's value given.
std::optional<RdlSink> rdl_sink_from(std::optional<std::string_view> socket_value);

// "\\.\pipe\ai.welvi.tarvik-desktop-<SID>.hooks" of the current user, or none.
std::optional<std::string> default_hook_pipe_name();

// The socket of a pipe sink: <runtime folder>/<name>. None for the other-path kind, when
// the runtime folder is unusable, and for a name that is not one plain file name (empty,
// ".", "..", or holding "/" or "\"), so that a pipe name never reaches outside the folder.
std::optional<std::filesystem::path> socket_path(const RdlSink& sink);

// Builds the frame of `record` (at_ms from `clock`, runtime "proxy", no hook_ms) and
// writes it to the sink within 500 ms. True only when the whole frame was taken. A frame
// of 16,384 bytes or more is dropped before any connect. Keeps no state; any thread.
bool send_record(const RdlSink& sink, const base::Json& record, const base::Clock& clock = base::system_clock());

}  // namespace pipe_sink
