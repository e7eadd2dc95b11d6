// The usage collector: the incremental reader of the AI tools' session logs. It finds the
// log files under the Claude Code, Codex and (optionally) Gemini roots, remembers for each
// how far it was read (`FileState`, checkpoint.h), hands each complete new line to the
// line reader of its tool (readers.h) and to the caller's line observer, and counts the
// usage records in its ledger (ledger.h). Every pass stays inside fixed limits of files
// and bytes and saves the checkpoint when it changed anything.
//
// Without a line observer only the lines that hold one of their readers' markers are
// parsed (found by one search over each read buffer); the others cannot give a record. A
// pass with much to read and no observer (the first scan of a profile's logs: 8 MiB or
// more due) reads and parses its files on a few threads of its own (at most four, at most
// half the cores, each with a 256 KiB buffer), at most two files per thread ahead, and
// takes their records into the ledger in the candidates' order: the ledger, the files'
// states, the report and the checkpoint are those of the file-by-file read, including
// the de-duplication across resumed and forked sessions. (Only when a file fails or
// shrinks while it is read may a later file of that pass get a smaller share of the
// pass's bytes than the file-by-file read gives it; the next pass reads the rest.)
//
// A collector belongs to one thread. The agent runs two: the transcripts thread's (with
// the Gemini root, checkpoint "rdl-usage-checkpoint.json") and device sync's (without it,
// "usage-checkpoint.json").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/usage/checkpoint.h"
#include "core/usage/ledger.h"
#include "core/usage/readers.h"
#include "platform/log_dir.h"

namespace usage_collector {

using usage::UsageTool;

struct CollectorConfig {
  std::uint64_t max_files_per_pass = 200;
  std::uint64_t max_bytes_per_pass = 67'108'864;
  std::uint64_t max_bytes_per_file = 16'777'216;
  std::uint64_t window_secs = 3'024'000;
  std::uint64_t dedupe_cap = 150'000;
  // A pass with much to read and no line observer reads its files on up to this many
  // threads (never more than four, nor than half the cores); 1 reads them one by one.
  std::size_t max_read_threads = 4;
  // What "much to read" is: the bytes due in the pass.
  std::uint64_t parallel_from_bytes = 8u << 20;
  // Whether a scan that leaves more pending saves what it changed; when not, the next scan
  // saves it (`UsageCollector::unsaved`), or the caller, who then scans again at once.
  bool save_while_pending = true;
};

inline constexpr std::size_t kMaxWalkDepth = 8;
inline constexpr std::uint64_t kHeadBytes = 512;
// The largest checkpoint file that is read; a larger one gives a fresh start.
inline constexpr std::size_t kMaxCheckpointBytes = 256u << 20;

// Where the logs are, resolved when a collector is opened.
struct LogRoots {
  // $CLAUDE_CONFIG_DIR/projects when that variable is set, non-empty and absolute;
  // otherwise <profile>/.claude/projects and $XDG_CONFIG_HOME/claude/projects (default
  // <profile>/.config/claude/projects). A root that does not exist gives no files; two
  // roots that are one folder are walked once.
  std::vector<std::filesystem::path> claude;
  // $CODEX_HOME/sessions when that variable is set and absolute, else
  // <profile>/.codex/sessions.
  std::filesystem::path codex;
};

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process's environment.
std::optional<std::string> process_env(const char* name);

LogRoots resolve_log_roots(const std::filesystem::path& profile, const EnvLookup& env);
// <profile>/.gemini/tmp
std::filesystem::path gemini_root(const std::filesystem::path& profile);

struct LogCandidate {
  std::filesystem::path path;
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t dev = 0, ino = 0;
  UsageTool tool = UsageTool::claude_code;
};

struct LineContext {
  std::string_view file_key;  // the checkpoint key of the line's file
  std::optional<std::string> session;
  std::optional<std::string> model;
  UsageTool tool = UsageTool::claude_code;
  bool from_start = false;
};

// True when the caller accounted for the record itself (it is then not added to the ledger).
using LineObserver =
    std::function<bool(const LineContext&, std::string_view line, const std::optional<usage::UsageRecord>&)>;
// The account key under which a tool's usage is recorded.
using AccountKeyLookup = std::function<std::string(UsageTool)>;

struct ScanReport {
  std::uint64_t files_read = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t records = 0;
  std::uint64_t file_errors = 0;
  std::uint64_t dedupe_overflowed = 0;
  std::uint64_t unrecognised_codex_sessions = 0;
  bool more_pending = false;
};

struct UsageCollector {
  LogRoots roots;
  std::filesystem::path checkpoint_path;
  std::optional<std::filesystem::path> gemini_root;  // set by the caller after opening
  usage::UsageLedger ledger;
  CollectorConfig config;
  std::map<std::string, usage::FileState> files;
  // Files whose newest lines the caller has not yet accounted for durably: the checkpoint
  // saves the state given here for them (none: the file is left out, so it is read from
  // its start again), while reading goes on from `files`. The caller keeps it.
  std::map<std::string, std::optional<usage::FileState>> checkpoint_hold;
  // A scan changed what the checkpoint holds without saving it (save_while_pending off).
  bool unsaved = false;
  // The read buffer, kept between passes (never saved).
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_size = 0;
};

// Opens a collector: restores the checkpoint when it is a valid version-3 document, else
// starts afresh (the bad file is left; the next save replaces it). Never fails.
UsageCollector open_ledger(const std::filesystem::path& profile, const std::filesystem::path& checkpoint_path,
                           const CollectorConfig& config, const EnvLookup& env = process_env);

// One pass; fails only with the error of the checkpoint write.
base::Result<ScanReport> scan_logs(UsageCollector& collector, std::int64_t now_secs, const AccountKeyLookup& accounts,
                                   const LineObserver& observer);

// Appends the log files below `folder` (depth 0 is the root; folders down to depth 8 are
// read). Links and anything but folders and regular files are passed over; files are
// taken when their extension is exactly "jsonl".
void walk_dir(const std::filesystem::path& folder, UsageTool tool, std::size_t depth,
              std::vector<LogCandidate>& candidates);

// Reads from offset 0 up to min(length, 512) bytes (fewer at end of file) and gives the
// number read with their fingerprint (short_sha256_hex).
base::Result<std::pair<std::uint64_t, std::string>> read_head_fingerprint(const platform::log_dir::LogFile& file,
                                                                          std::uint64_t length);

// Writes the checkpoint (owner-only, atomically, never through a link), with the held
// states of `checkpoint_hold` in place of those files' states.
base::Status save_checkpoint(const UsageCollector& collector);

// The report as one JSON object (members in byte order).
std::string report_json(const ScanReport& report);

}  // namespace usage_collector
