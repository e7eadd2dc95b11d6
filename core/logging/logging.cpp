#include "core/logging/logging.h"

#include "base/time_text.h"
#include "core/log_redact/log_redact.h"

namespace logging {
namespace {

struct Facade {
  std::mutex mu;
  std::shared_ptr<Sink> sink;
  Config config;
  const base::Clock* clock = nullptr;
  std::atomic<int> max_level{static_cast<int>(Level::Info)};
  std::atomic<bool> installed{false};
};

Facade& facade() {
  static Facade* f = new Facade();  // never destroyed: threads may log during exit
  return *f;
}

bool covers(std::string_view prefix, std::string_view target) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// Level configured for the target: the longest matching entry, else the facility level.
Level target_level(const Config& config, std::string_view target) {
  Level level = config.facility_level;
  std::size_t best = 0;
  bool found = false;
  for (const auto& [prefix, lvl] : config.target_levels) {
    if (covers(prefix, target) && (!found || prefix.size() >= best)) {
      level = lvl;
      best = prefix.size();
      found = true;
    }
  }
  return level;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::optional<Level> level_from_setting(std::string_view word) {
  if (word == "error") return Level::Error;
  if (word == "warn") return Level::Warn;
  if (word == "info") return Level::Info;
  if (word == "debug") return Level::Debug;
  return std::nullopt;
}

std::int64_t unix_secs(const base::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

std::string format_log_line(std::int64_t secs, std::string_view target, Level level,
                            std::string_view message) {
  const std::string scrubbed = log_redact::redact_line(message);
  const std::string stamp = usage::format_utc_timestamp(secs);
  const std::string_view name = level_name(level);
  std::string line;
  line.reserve(stamp.size() + target.size() + name.size() + scrubbed.size() + 8);
  line += '[';
  line += stamp;
  line += "][";
  line += target;
  line += "][";
  line += name;
  line += "] ";
  line += scrubbed;
  return line;
}

std::string format_record(const base::Clock& clock, std::string_view target, Level level,
                          std::string_view message) {
  return format_log_line(unix_secs(clock), target, level, message);
}

void CapturingSink::write(Level level, std::string_view target, std::string_view line) {
  std::lock_guard lock(mu_);
  entries_.push_back(Entry{level, std::string(target), std::string(line)});
}

std::vector<CapturingSink::Entry> CapturingSink::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::vector<std::string> CapturingSink::lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.line);
  return out;
}

bool CapturingSink::contains(std::string_view text) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    if (e.line.find(text) != std::string::npos) return true;
  }
  return false;
}

void CapturingSink::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

Config agent_config() {
  Config c;
  c.facility_level = Level::Debug;
  for (std::string_view t : {kHttpClientTarget, kHttpConnTarget, kHttpUtilTarget, kHttp2Target, kTlsTarget}) {
    c.target_levels.emplace_back(std::string(t), Level::Warn);
  }
  c.max_level = Level::Info;
  return c;
}

void install(std::shared_ptr<Sink> sink, Config config, const base::Clock* clock) {
  Facade& f = facade();
  std::shared_ptr<Sink> old;
  {
    std::lock_guard lock(f.mu);
    old = std::move(f.sink);
    f.sink = std::move(sink);
    f.max_level.store(static_cast<int>(config.max_level));
    f.config = std::move(config);
    f.clock = clock;
    f.installed.store(f.sink != nullptr);
  }
  if (old) old->flush();
}

void uninstall() { install(nullptr, Config{}, nullptr); }

void flush() {
  Facade& f = facade();
  std::lock_guard lock(f.mu);
  if (f.sink) f.sink->flush();
}

void set_max_level(Level level) { facade().max_level.store(static_cast<int>(level)); }

Level max_level() { return static_cast<Level>(facade().max_level.load()); }

bool enabled(Level level, std::string_view target) {
  Facade& f = facade();
  if (!f.installed.load(std::memory_order_acquire)) return false;
  if (static_cast<int>(level) > f.max_level.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(f.mu);
  return f.sink && static_cast<int>(level) <= static_cast<int>(target_level(f.config, target));
}

void log(Level level, std::string_view target, std::string_view message) {
  Facade& f = facade();
  if (!f.installed.load(std::memory_order_acquire)) return;
  if (static_cast<int>(level) > f.max_level.load(std::memory_order_relaxed)) return;
  std::shared_ptr<Sink> sink;
  const base::Clock* clock;
  {
    std::lock_guard lock(f.mu);
    if (!f.sink || static_cast<int>(level) > static_cast<int>(target_level(f.config, target))) return;
    sink = f.sink;
    clock = f.clock;
  }
  // Formatting (and redaction) happens outside the lock; writing is serialised.
  const std::string line = format_record(clock ? *clock : base::system_clock(), target, level, message);
  std::lock_guard lock(f.mu);
  if (f.sink == sink) sink->write(level, target, line);
}

base::Result<std::string> set_log_level(std::string_view word) {
  const auto level = level_from_setting(word);
  if (!level) return base::fail("invalid_value");
  set_max_level(*level);
  return std::string(word);
}

std::string current_level_word() {
  switch (max_level()) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug:
    case Level::Trace: return "debug";
  }
  return "info";
}

}  // namespace logging
