// The logging facade of the desktop agent.
//
// Every record has a level, a target (the module path of the code that logged, such as
// "tarvik_desktop_lib::instance_lock") and a message that begins with a lower-case area
// and a colon. A record passes two filters: the level configured for its target (the
// facility level, Debug, except for the HTTP and TLS targets, which stop at Warn) and the
// process-wide maximum level (Info at start, changed at run time by `set_log_level`).
// Admitted records become one line each, "[time][target][LEVEL] message", whose message has
// passed log redaction, and go to the installed sink. Before a sink is installed, and after
// it is removed, records are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace logging {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

// The level of a settings word: exactly "error", "warn", "info" or "debug".
std::optional<Level> level_from_setting(std::string_view word);

// Whole Unix seconds of the clock's wall time, rounded down; 0 before 1970.
std::int64_t unix_secs(const base::Clock& clock);

// The line of one record: "[" time "][" target "][" LEVEL "] " message, the time written
// by usage::format_utc_timestamp, the message after log_redact::redact_line. Target and
// level are not scrubbed. No line feed is appended.
std::string format_log_line(std::int64_t secs, std::string_view target, Level level,
                            std::string_view message);

// format_log_line with the clock's current time.
std::string format_record(const base::Clock& clock, std::string_view target, Level level,
                          std::string_view message);

// Where finished lines go. write() receives one line without its line feed; it is called
// under the facade's lock, never concurrently.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Level level, std::string_view target, std::string_view line) = 0;
  virtual void flush() {}
};

// A sink for tests: keeps every line in memory.
class CapturingSink final : public Sink {
 public:
  struct Entry {
    Level level;
    std::string target;
    std::string line;
  };
  void write(Level level, std::string_view target, std::string_view line) override;
  std::vector<Entry> entries() const;
  std::vector<std::string> lines() const;
  // True when some line contains `text`.
  bool contains(std::string_view text) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// The targets of the HTTP and TLS machinery (HTTP client, HTTP connection layer and its
// utilities, HTTP/2, TLS). Code that forwards those libraries' diagnostics logs under one of
// these; they are admitted up to Warn only.
inline constexpr std::string_view kHttpClientTarget = "http::client";
inline constexpr std::string_view kHttpConnTarget = "http::conn";
inline constexpr std::string_view kHttpUtilTarget = "http::util";
inline constexpr std::string_view kHttp2Target = "http2";
inline constexpr std::string_view kTlsTarget = "tls";

struct Config {
  // Level of every target without an entry below.
  Level facility_level = Level::Debug;
  // Per-target levels; an entry covers the target itself and every target below it
  // ("a" covers "a" and "a::b", not "ab").
  std::vector<std::pair<std::string, Level>> target_levels;
  // The process-wide maximum level.
  Level max_level = Level::Info;
};

// The agent's configuration: Debug for all, Warn for the five HTTP and TLS targets,
// maximum Info.
Config agent_config();

// Installs the sink (replacing an earlier one) with the configuration. `clock` (may be null
// for the system clock) stamps the lines and must outlive the installation.
void install(std::shared_ptr<Sink> sink, Config config = agent_config(),
             const base::Clock* clock = nullptr);
// Flushes and removes the sink; later records are dropped.
void uninstall();
// Flushes the installed sink.
void flush();

void set_max_level(Level level);
Level max_level();

// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target);

void log(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view message) { log(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { log(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { log(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { log(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { log(Level::Trace, target, message); }

// The body of the settings window's log level choice: `word` must be exactly "error",
// "warn", "info" or "debug" (else the error "invalid_value" and nothing changes); the
// running maximum level becomes that level, and the word is answered as given.
base::Result<std::string> set_log_level(std::string_view word);

// The settings word of the running maximum level ("error", "warn", "info", "debug"; a
// Trace maximum reads "debug").
std::string current_level_word();

}  // namespace logging
