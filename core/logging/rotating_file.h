// The log file output: lines appended to `<folder>/<name>`; when the next line would take
// the file past the size limit, the file is rotated first: `<name>.1` is the newest rotated
// file, `<name>.N` the oldest, and at most `keep` rotated files remain beside the active
// one. Files are created 0600, opened without following symbolic links and closed on exec;
// the folder must exist (the caller makes it owner-only). When a line cannot be written (a
// full disk), the first such line and why are said once on standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/logging/logging.h"

namespace logging {

inline constexpr std::uint64_t kLogFileMaxBytes = 2'000'000;
inline constexpr int kLogFilesKept = 5;
// The name of the agent's log file inside its log folder.
inline constexpr std::string_view kAgentLogFileName = "tarvik_desktop.log";

class RotatingFileSink final : public Sink {
 public:
  static base::Result<std::shared_ptr<RotatingFileSink>> open(
      const std::filesystem::path& folder, std::string file_name = std::string(kAgentLogFileName),
      std::uint64_t max_bytes = kLogFileMaxBytes, int keep = kLogFilesKept);
  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  void write(Level level, std::string_view target, std::string_view line) override;
  void flush() override;

  // Size of the active file as this sink counts it.
  std::uint64_t active_size() const { return size_; }

 private:
  RotatingFileSink(int dir_fd, std::string name, std::uint64_t max_bytes, int keep);
  base::Status open_active();
  void rotate();
  // Says on standard error, the first time only, that lines are lost.
  void report_lost(std::string_view why, std::string_view line);

  int dir_fd_;
  int fd_ = -1;
  std::string name_;
  std::uint64_t max_bytes_;
  int keep_;
  std::uint64_t size_ = 0;
  bool lost_reported_ = false;
};

}  // namespace logging
