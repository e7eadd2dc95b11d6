#include "core/usage/collector.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "base/utf8.h"
#include "core/usage/find.h"
#include "platform/atomic_write.h"
#include "platform/read_file.h"

namespace usage_collector {
namespace {

namespace fs = std::filesystem;
namespace log_dir = platform::log_dir;

std::optional<fs::path> absolute_var(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// A root as the checkpoint knows it: absolute, its links and dot segments resolved as far as
// it exists, so that one folder spelled two ways (a relative and an absolute HOME) gives
// its files one key each.
fs::path canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  if (ec) return root;
  fs::path canonical = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canonical;
}

// The read of one file goes in steps of this many bytes; only a line longer than that
// makes the buffer grow (up to the most a pass reads of one file).
constexpr std::size_t kReadStep = 256u << 10;

// The lines of a batch that hold one of the markers of their tool's readers (readers.h),
// found by searching the whole batch for all of them at once rather than line by line.
class MarkedLines {
 public:
  MarkedLines(std::string_view bytes, UsageTool tool) : bytes_(bytes), markers_(usage::line_markers(tool)) {
    next_ = markers_.find(bytes_, 0);
  }
  // The position of a marker at or after `pos` in the first line from `pos` on that holds
  // one, or npos.
  std::size_t next(std::size_t pos) {
    if (next_ < pos) next_ = markers_.find(bytes_, pos);
    return next_;
  }

 private:
  std::string_view bytes_;
  usage::AnyOf markers_;
  std::size_t next_ = 0;
};

// What the read of a file is given: the file, opened, with the state it resumes from.
struct FilePlan {
  const LogCandidate* cand = nullptr;
  std::optional<log_dir::LogFile> file;
  usage::FileState st;
  bool was_unconfirmed = false;
  std::uint64_t available = 0;  // bytes after the saved offset
  std::uint64_t amount = 0;     // of them, the bytes this pass reads
};

// What it gives back.
struct FileOutcome {
  bool ok = false;
  usage::FileState st;
  std::uint64_t got = 0;
  std::vector<usage::UsageRecord> records;  // when read on a worker, for the ledger in order
};

// Where each line goes: the caller's observer (when there is one) and the ledger, or, on a
// worker, the outcome's list of records.
struct LineSink {
  const LineObserver* observer = nullptr;
  std::function<void(usage::UsageRecord&&, bool taken)> record;
};

// One complete line (without its '\n'); `marked` tells whether it holds a marker.
void handle_line(const LineSink& sink, const LogCandidate& cand, usage::FileState& st, std::string_view line,
                 bool from_start, bool marked) {
  if (!base::utf8::valid(line)) return;
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  std::optional<usage::UsageRecord> record;
  LineContext ctx;
  ctx.file_key = cand.key;
  ctx.from_start = from_start;
  ctx.tool = cand.tool;
  switch (cand.tool) {
    case UsageTool::codex:
    case UsageTool::codex_cli:
      if (marked) record = usage::parse_codex_line(*st.codex, line);
      ctx.session = st.codex->session_id;
      ctx.model = st.codex->model;
      ctx.tool = st.codex->client == usage::CodexClient::desktop_app ? UsageTool::codex : UsageTool::codex_cli;
      break;
    case UsageTool::gemini:
      if (marked) {
        if (auto sid = usage::parse_gemini_session_header(line)) st.gemini_session = std::move(*sid);
        record = usage::parse_gemini_line(line);
      }
      ctx.session = st.gemini_session;
      break;
    case UsageTool::claude_code:
      if (marked) record = usage::parse_claude_line(line);
      break;
  }
  const bool taken = sink.observer && *sink.observer ? (*sink.observer)(ctx, line, record) : false;
  if (record) sink.record(std::move(*record), taken);
}

// Step 9: every complete line of one batch, in order. Without an observer only the lines
// that hold a marker are looked at: no other can give a record.
void handle_lines(const LineSink& sink, const LogCandidate& cand, usage::FileState& st, std::string_view bytes,
                  bool from_start) {
  if (cand.tool == UsageTool::codex_cli && !st.codex) st.codex = usage::new_codex_state();
  MarkedLines marked(bytes, cand.tool);
  const char* const data = bytes.data();
  const auto line_end = [&](std::size_t from) {
    const void* nl = std::memchr(data + from, '\n', bytes.size() - from);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : bytes.size();
  };
  std::size_t pos = 0;
  if (!sink.observer || !*sink.observer) {
    for (std::size_t hit; pos < bytes.size() && (hit = marked.next(pos)) != std::string_view::npos;) {
      const void* nl = hit > pos ? ::memrchr(data + pos, '\n', hit - pos) : nullptr;
      const std::size_t begin = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : pos;
      const std::size_t end = line_end(hit);
      handle_line(sink, cand, st, bytes.substr(begin, end - begin), from_start, true);
      pos = end + 1;
    }
    return;
  }
  while (pos < bytes.size()) {
    const std::size_t end = line_end(pos);
    handle_line(sink, cand, st, bytes.substr(pos, end - pos), from_start, marked.next(pos) < end);
    pos = end + 1;
  }
}

// A read buffer of its own for each reading thread.
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  char* ensure(std::size_t want, std::size_t keep) {
    if (size < want) {
      std::unique_ptr<char[]> bigger(new char[want]);
      if (keep > 0) std::memcpy(bigger.get(), data.get(), keep);
      data = std::move(bigger);
      size = want;
    }
    return data.get();
  }
};

// Steps 7 and 8 for one candidate: the file opened, its saved state checked, the amount to
// read fixed. None when a file error ended it.
std::optional<FilePlan> plan_file(const UsageCollector& c, const LogCandidate& cand, std::uint64_t budget) {
  auto file = log_dir::LogFile::open(cand.path);
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size) return std::nullopt;

  const auto saved = c.files.find(cand.key);
  bool used = false;
  if (saved != c.files.end() && saved->second.dev == file->dev() && saved->second.ino == file->ino() &&
      saved->second.offset <= *size) {
    const usage::FileState& s = saved->second;
    if (s.head_len > 0) {
      auto fp = read_head_fingerprint(*file, s.head_len);
      used = fp && fp->first == s.head_len && fp->second == s.head;
    } else {
      used = s.offset == 0;
    }
  }
  FilePlan plan;
  plan.cand = &cand;
  plan.st = used ? saved->second : usage::FileState{};
  plan.was_unconfirmed = used && plan.st.codex && plan.st.codex->client_unconfirmed;
  plan.available = *size > plan.st.offset ? *size - plan.st.offset : 0;
  plan.amount = std::min(plan.available, budget);
  plan.file = std::move(*file);
  return plan;
}

// Steps 9 and 10 for one planned file: its new bytes read in steps, each complete line
// handed to the sink, the new resume state. Touches nothing but the plan, the buffer and
// the sink, so that files can be read on several threads at once.
FileOutcome read_file(FilePlan& plan, ReadBuffer& buf, std::uint64_t max_bytes_per_file, const LineSink& sink) {
  FileOutcome out;
  usage::FileState& st = plan.st;
  const LogCandidate& cand = *plan.cand;
  const log_dir::LogFile& file = *plan.file;
  const std::uint64_t start = st.offset;
  const bool from_start = start == 0;
  std::uint64_t consumed = 0;  // bytes from `start` that are done with
  std::uint64_t total = 0;     // bytes from `start` read
  std::size_t held = 0;        // bytes in the buffer, from start + consumed on
  bool skipped = false;        // a long line's rest was passed over at the start
  bool any_line = false;
  std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(plan.amount, std::max(kReadStep, buf.size)));
  while (total < plan.amount) {
    // A line that fills the buffer makes it grow.
    if (held == cap) cap = static_cast<std::size_t>(std::min<std::uint64_t>(plan.amount, 2 * static_cast<std::uint64_t>(cap)));
    char* data = buf.ensure(cap, held);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap - held, plan.amount - total));
    auto n = file.read_at(start + total, std::span<char>(data + held, want));
    if (!n) return out;
    total += *n;
    const std::size_t fresh = held;
    held += *n;
    std::size_t from = 0;
    if (st.skipping) {
      const void* nl = std::memchr(data + fresh, '\n', held - fresh);
      if (!nl) {
        consumed = total;
        held = 0;
      } else {
        from = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
        consumed += from;
        st.skipping = false;
        skipped = true;
      }
    }
    if (!st.skipping && held > from) {
      const void* last = ::memrchr(data + from, '\n', held - from);
      if (last) {
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
        handle_lines(sink, cand, st, std::string_view(data + from, end - from), from_start);
        any_line = true;
        consumed += end - from;
        from = end;
      }
    }
    if (from > 0 && held > from) std::memmove(data, data + from, held - from);
    held -= std::min(held, from);
    if (*n < want) break;  // the end of the file came first
  }
  // A line longer than a pass may read of a file is passed over, across passes.
  if (!skipped && !any_line && !st.skipping && total >= max_bytes_per_file) {
    consumed = total;
    st.skipping = true;
  }
  if (consumed > 0) {
    st.offset += consumed;
    auto fp = read_head_fingerprint(file, st.offset);
    if (!fp) return out;
    st.head_len = fp->first;
    st.head = std::move(fp->second);
  }
  // The file's identity is kept so that the next pass recognises it (and a file that was
  // replaced under the same name is not).
  st.dev = file.dev();
  st.ino = file.ino();
  out.ok = true;
  out.got = total;
  out.st = std::move(st);
  return out;
}

struct PassState {
  UsageCollector& c;
  std::int64_t now_secs;
  std::array<std::string, 4> account_keys;
  const LineObserver& observer;
  ScanReport report;
};

void count_record(PassState& ps, const usage::UsageRecord& record, bool taken) {
  if (taken) {
    ++ps.report.records;
  } else if (usage::observe_record(ps.c.ledger, record, ps.account_keys[static_cast<std::size_t>(record.tool)],
                                   ps.now_secs)) {
    ++ps.report.records;
  }
}

// The outcome of a planned file taken into the collector: its records (when a worker kept
// them) into the ledger in line order, as a serial read counts them as it goes, even of a
// file that failed half-way; then its state and the report. False on a file error.
bool commit_file(PassState& ps, const FilePlan& plan, FileOutcome& out) {
  for (const auto& r : out.records) count_record(ps, r, false);
  if (!out.ok) return false;
  const usage::FileState& st = out.st;
  if (st.codex && st.codex->client_unconfirmed && !plan.was_unconfirmed) ++ps.report.unrecognised_codex_sessions;
  if (plan.amount < plan.available) ps.report.more_pending = true;
  ps.c.files.insert_or_assign(plan.cand->key, std::move(out.st));
  ++ps.report.files_read;
  ps.report.bytes_read += out.got;
  return true;
}

// The threads that read files at once in a pass with much to read: at most four, and no
// more than half the machine's cores, as the agent works in the background.
std::size_t reading_threads(const CollectorConfig& config) {
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::max<std::size_t>(1, std::min<std::size_t>({config.max_read_threads, cores / 2, 4}));
}

// Files read on worker threads while this thread takes their outcomes in the candidates'
// order: the ledger, the checkpoint and the report come out as a serial pass gives them.
// At most `window` files are open or held at once.
class ParallelReads {
 public:
  ParallelReads(std::size_t threads, std::uint64_t max_bytes_per_file)
      : window_(2 * threads), max_bytes_per_file_(max_bytes_per_file) {
    // Threads that cannot be started leave fewer (none: the caller reads file by file).
    try {
      for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  std::size_t threads() const { return workers_.size(); }
  ~ParallelReads() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }
  bool full() const { return slots_.size() >= window_; }
  bool empty() const { return slots_.empty(); }

  void push(FilePlan plan) {
    {
      std::lock_guard lock(mu_);
      slots_.push_back(std::make_unique<Slot>());
      slots_.back()->plan = std::move(plan);
      todo_.push_back(slots_.back().get());
    }
    wake_.notify_one();
  }

  // The oldest file's plan and outcome, once it was read (the caller pops it after); what
  // its read threw is thrown here, on the caller's thread, as a file-by-file read throws it.
  std::pair<FilePlan*, FileOutcome*> front() {
    std::unique_lock lock(mu_);
    Slot* s = slots_.front().get();
    done_cv_.wait(lock, [&] { return s->done; });
    if (s->error) std::rethrow_exception(s->error);
    return {&s->plan, &s->out};
  }
  void pop() {
    std::lock_guard lock(mu_);
    slots_.pop_front();
  }

 private:
  struct Slot {
    FilePlan plan;
    FileOutcome out;
    std::exception_ptr error;
    bool done = false;
  };

  void work() {
    (void)::pthread_setname_np(::pthread_self(), "usage-read");
    ReadBuffer buf;
    for (;;) {
      Slot* s = nullptr;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stop_ || !todo_.empty(); });
        if (todo_.empty()) return;
        s = todo_.front();
        todo_.pop_front();
      }
      FileOutcome out;
      std::exception_ptr error;
      try {
        std::vector<usage::UsageRecord> records;
        LineSink sink;
        sink.record = [&](usage::UsageRecord&& r, bool) { records.push_back(std::move(r)); };
        out = read_file(s->plan, buf, max_bytes_per_file_, sink);
        out.records = std::move(records);
      } catch (...) {
        error = std::current_exception();
      }
      s->plan.file.reset();  // the descriptor goes as soon as the file was read
      {
        std::lock_guard lock(mu_);
        s->out = std::move(out);
        s->error = error;
        s->done = true;
      }
      done_cv_.notify_all();
    }
  }

  std::size_t window_;
  std::uint64_t max_bytes_per_file_;
  std::mutex mu_;
  std::condition_variable wake_, done_cv_;
  std::deque<std::unique_ptr<Slot>> slots_;  // in the candidates' order
  std::deque<Slot*> todo_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

LogRoots resolve_log_roots(const fs::path& profile, const EnvLookup& env) {
  LogRoots r;
  if (auto dir = absolute_var(env, "CLAUDE_CONFIG_DIR")) {
    r.claude.push_back(*dir / "projects");
  } else {
    r.claude.push_back(profile / ".claude/projects");
    const fs::path config = absolute_var(env, "XDG_CONFIG_HOME").value_or(profile / ".config");
    r.claude.push_back(config / "claude/projects");
  }
  if (auto dir = absolute_var(env, "CODEX_HOME")) r.codex = *dir / "sessions";
  else r.codex = profile / ".codex/sessions";
  return r;
}

fs::path gemini_root(const fs::path& profile) { return profile / ".gemini/tmp"; }

UsageCollector open_ledger(const fs::path& profile, const fs::path& checkpoint_path, const CollectorConfig& config,
                           const EnvLookup& env) {
  UsageCollector c;
  c.config = config;
  c.checkpoint_path = checkpoint_path;
  c.roots = resolve_log_roots(profile, env);
  const auto window = static_cast<std::int64_t>(std::min<std::uint64_t>(config.window_secs, INT64_MAX));
  std::optional<usage::Checkpoint> cp;
  if (auto text = platform::read_file_bounded(checkpoint_path, kMaxCheckpointBytes, platform::Follow::no_links)) {
    if (auto parsed = usage::parse_checkpoint(*text); parsed && parsed->version == usage::kCheckpointVersion)
      cp = std::move(*parsed);
  }
  if (cp) {
    c.ledger = usage::restore_ledger(cp->ledger, window, config.dedupe_cap);
    c.files = std::move(cp->files);
  } else {
    c.ledger = usage::new_ledger(window, config.dedupe_cap);
  }
  return c;
}

void walk_dir(const fs::path& folder, UsageTool tool, std::size_t depth, std::vector<LogCandidate>& out) {
  if (depth > kMaxWalkDepth) return;
  auto entries = log_dir::list(folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    switch (e.kind) {
      case log_dir::EntryKind::folder:
        walk_dir(folder / e.name, tool, depth + 1, out);
        break;
      case log_dir::EntryKind::regular: {
        fs::path p = folder / e.name;
        if (p.extension() != ".jsonl") break;
        LogCandidate cand;
        cand.key = log_dir::path_key(p);
        cand.path = std::move(p);
        cand.size = e.size;
        cand.mtime = e.mtime_secs;
        cand.dev = e.dev;
        cand.ino = e.ino;
        cand.tool = tool;
        out.push_back(std::move(cand));
        break;
      }
      default:  // links are never followed; FIFOs, devices and sockets are not logs
        break;
    }
  }
}

base::Result<std::pair<std::uint64_t, std::string>> read_head_fingerprint(const log_dir::LogFile& file,
                                                                          std::uint64_t length) {
  std::array<char, kHeadBytes> head{};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeadBytes));
  auto n = file.read_at(0, std::span<char>(head.data(), want));
  if (!n) return std::unexpected<base::Error>(n.error());
  return std::pair<std::uint64_t, std::string>{*n, usage::short_sha256_hex(std::string_view(head.data(), *n))};
}

base::Status save_checkpoint(const UsageCollector& c) {
  std::optional<std::map<std::string, usage::FileState>> held;
  for (const auto& [key, state] : c.checkpoint_hold) {
    const auto it = c.files.find(key);
    if (it == c.files.end()) continue;
    if (!held) held = c.files;
    if (state) held->insert_or_assign(key, *state);
    else held->erase(key);
  }
  const std::string text = usage::serialize_checkpoint(held ? *held : c.files, usage::export_ledger_state(c.ledger));
  if (auto st = atomic_json::write_file_atomically(c.checkpoint_path, text); !st)
    return std::unexpected<base::Error>(st.error());
  return {};
}

base::Result<ScanReport> scan_logs(UsageCollector& c, std::int64_t now_secs, const AccountKeyLookup& accounts,
                                   const LineObserver& observer) {
  // Step 2: the candidates.
  std::vector<LogCandidate> cands;
  std::vector<log_dir::FolderId> walked;
  for (const auto& root : c.roots.claude) {
    const auto id = log_dir::folder_id(root);
    if (!id) continue;
    if (std::find(walked.begin(), walked.end(), *id) != walked.end()) continue;
    walked.push_back(*id);
    walk_dir(canonical_root(root), UsageTool::claude_code, 0, cands);
  }
  walk_dir(canonical_root(c.roots.codex), UsageTool::codex_cli, 0, cands);
  if (c.gemini_root) walk_dir(canonical_root(*c.gemini_root), UsageTool::gemini, 0, cands);

  // Step 3: forget files that are gone.
  bool dirty = false;
  {
    std::set<std::string_view> keys;
    for (const auto& cand : cands) keys.insert(cand.key);
    for (auto it = c.files.begin(); it != c.files.end();) {
      if (!keys.contains(it->first)) {
        it = c.files.erase(it);
        dirty = true;
      } else {
        ++it;
      }
    }
  }

  // Step 4: newest first, then by key.
  std::sort(cands.begin(), cands.end(), [](const LogCandidate& a, const LogCandidate& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.key < b.key;
  });

  // Step 5.
  const std::int64_t window = c.ledger.window_secs;
  const std::int64_t cutoff = now_secs < INT64_MIN + window ? INT64_MIN : now_secs - window;
  PassState ps{c, now_secs, {}, observer, {}};
  for (auto t : {UsageTool::claude_code, UsageTool::codex, UsageTool::codex_cli, UsageTool::gemini})
    ps.account_keys[static_cast<std::size_t>(t)] = accounts ? accounts(t) : std::string("unknown");

  // Steps 6 to 10. A pass with much to read (as the first scan of a profile's logs has:
  // `parallel_from_bytes`) and no line observer reads its files on a few threads; any
  // other pass reads them one by one.
  const auto due = [&](const LogCandidate& cand) -> std::optional<std::uint64_t> {
    const auto saved = c.files.find(cand.key);
    if (saved != c.files.end()) {
      const auto& s = saved->second;
      if (s.dev == cand.dev && s.ino == cand.ino && s.offset == cand.size && !s.skipping) return std::nullopt;
      return s.dev == cand.dev && s.ino == cand.ino && s.offset <= cand.size ? s.offset : 0;
    }
    if (cand.mtime < cutoff) return std::nullopt;
    return 0;
  };
  const std::uint64_t max_file = c.config.max_bytes_per_file;
  LineSink serial_sink;
  serial_sink.observer = &observer;
  serial_sink.record = [&](usage::UsageRecord&& r, bool taken) { count_record(ps, r, taken); };

  // The files due, in order, until a pass limit is reached.
  std::size_t next = 0;
  std::uint64_t planned_files = 0, planned_bytes = 0, due_bytes = 0;
  const auto next_due = [&](std::size_t from) {
    for (next = from; next < cands.size(); ++next)
      if (due(cands[next])) return;
  };
  for (const auto& cand : cands)
    if (const auto offset = due(cand)) due_bytes += std::min(cand.size - std::min(cand.size, *offset), max_file);
  const std::size_t threads = observer ? 1 : reading_threads(c.config);
  const auto plan_next = [&]() -> std::optional<FilePlan> {
    while (next < cands.size()) {
      if (planned_files >= c.config.max_files_per_pass || planned_bytes >= c.config.max_bytes_per_pass) {
        ps.report.more_pending = true;
        next = cands.size();
        return std::nullopt;
      }
      const LogCandidate& cand = cands[next];
      next_due(next + 1);
      const std::uint64_t budget = std::min(c.config.max_bytes_per_pass - planned_bytes, max_file);
      if (auto plan = plan_file(c, cand, budget)) {
        ++planned_files;
        planned_bytes += plan->amount;
        return plan;
      }
      ++ps.report.file_errors;
    }
    return std::nullopt;
  };
  next_due(0);

  std::optional<ParallelReads> reads;
  if (threads > 1 && due_bytes >= c.config.parallel_from_bytes) {
    reads.emplace(threads, max_file);
    if (reads->threads() == 0) reads.reset();
  }
  if (reads) {
    // Several files read at once; the outcomes are taken in order. The budget of each file
    // counts the files before it as read whole, as they are unless one fails or shrinks
    // while it is read.
    for (;;) {
      while (!reads->full()) {
        auto plan = plan_next();
        if (!plan) break;
        // The disk fetches each file's bytes as soon as it is queued, ahead of its reader.
        platform::log_dir::will_read(plan->cand->path, plan->st.offset, plan->amount);
        reads->push(std::move(*plan));
      }
      if (reads->empty()) break;
      auto [plan, out] = reads->front();
      if (commit_file(ps, *plan, *out)) dirty = true;
      else ++ps.report.file_errors;
      reads->pop();
    }
    reads.reset();
  } else {
    // One file after the other. While one is read and its lines handled, the disk already
    // fetches what the next one due has new (a hint; the file is opened when its turn comes).
    ReadBuffer buf;
    buf.data = std::move(c.buffer);
    buf.size = c.buffer_size;
    const auto hint = [&] {
      if (next >= cands.size()) return;
      const auto& cand = cands[next];
      if (const auto offset = due(cand))
        platform::log_dir::will_read(cand.path, *offset, std::min(cand.size - std::min(cand.size, *offset), max_file));
    };
    hint();
    while (auto plan = plan_next()) {
      hint();
      FileOutcome out = read_file(*plan, buf, max_file, serial_sink);
      if (commit_file(ps, *plan, out)) dirty = true;
      else ++ps.report.file_errors;
      // The limits count what was read: a file that failed or came up short leaves the
      // rest of the pass's bytes to the next ones.
      planned_files = ps.report.files_read;
      planned_bytes = ps.report.bytes_read;
    }
    c.buffer = std::move(buf.data);
    c.buffer_size = buf.size;
  }

  // Step 11.
  usage::prune_buckets(c.ledger, now_secs);
  ps.report.dedupe_overflowed = c.ledger.dedupe_overflowed;
  if (dirty && !c.config.save_while_pending && ps.report.more_pending) {
    c.unsaved = true;
  } else if (dirty || c.unsaved) {
    if (auto st = save_checkpoint(c); !st) return std::unexpected(st.error());
    c.unsaved = false;
  }
  return ps.report;
}

std::string report_json(const ScanReport& r) {
  base::Json j = base::Json::object();
  j["files_read"] = r.files_read;
  j["bytes_read"] = r.bytes_read;
  j["records"] = r.records;
  j["file_errors"] = r.file_errors;
  j["dedupe_overflowed"] = r.dedupe_overflowed;
  j["unrecognised_codex_sessions"] = r.unrecognised_codex_sessions;
  j["more_pending"] = r.more_pending;
  return base::dump_compact(j);
}

}  // namespace usage_collector
