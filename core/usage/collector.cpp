#include "core/usage/collector.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>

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

char* ensure_buffer(UsageCollector& c, std::size_t size) {
  if (c.buffer_size < size) {
    c.buffer.reset(new char[size]);
    c.buffer_size = size;
  }
  return c.buffer.get();
}

struct PassState {
  UsageCollector& c;
  std::int64_t now_secs;
  std::array<std::string, 4> account_keys;
  const LineObserver& observer;
  ScanReport report;
};

// The lines of a batch that hold one of the markers of their tool's readers (readers.h),
// found by searching the whole batch for each marker rather than each line for all.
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

// One complete line (without its '\n'); `marked` tells whether it holds a marker.
void handle_line(PassState& ps, const LogCandidate& cand, usage::FileState& st, std::string_view line,
                 bool from_start, bool marked) {
  if (!base::utf8::valid(line)) return;
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  std::optional<usage::UsageRecord> record;
  LineContext ctx;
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
  const bool taken = ps.observer ? ps.observer(ctx, line, record) : false;
  if (!record) return;
  if (taken) {
    ++ps.report.records;
  } else if (usage::observe_record(ps.c.ledger, *record, ps.account_keys[static_cast<std::size_t>(record->tool)],
                                   ps.now_secs)) {
    ++ps.report.records;
  }
}

// Step 9: every complete line of one batch, in order. Without an observer only the lines
// that hold a marker are looked at: no other can give a record.
void handle_lines(PassState& ps, const LogCandidate& cand, usage::FileState& st, std::string_view bytes,
                  bool from_start) {
  if (cand.tool == UsageTool::codex_cli && !st.codex) st.codex = usage::new_codex_state();
  MarkedLines marked(bytes, cand.tool);
  const char* const data = bytes.data();
  const auto line_end = [&](std::size_t from) {
    const void* nl = std::memchr(data + from, '\n', bytes.size() - from);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : bytes.size();
  };
  std::size_t pos = 0;
  if (!ps.observer) {
    for (std::size_t hit; pos < bytes.size() && (hit = marked.next(pos)) != std::string_view::npos;) {
      const void* nl = hit > pos ? ::memrchr(data + pos, '\n', hit - pos) : nullptr;
      const std::size_t begin = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : pos;
      const std::size_t end = line_end(hit);
      handle_line(ps, cand, st, bytes.substr(begin, end - begin), from_start, true);
      pos = end + 1;
    }
    return;
  }
  while (pos < bytes.size()) {
    const std::size_t end = line_end(pos);
    handle_line(ps, cand, st, bytes.substr(pos, end - pos), from_start, marked.next(pos) < end);
    pos = end + 1;
  }
}

// Steps 7 to 10 for one candidate; false when a file error ended it.
bool process_file(PassState& ps, const LogCandidate& cand, std::uint64_t budget) {
  UsageCollector& c = ps.c;
  auto file = log_dir::LogFile::open(cand.path);
  if (!file) return false;
  auto size = file->size();
  if (!size) return false;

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
  usage::FileState st = used ? saved->second : usage::FileState{};
  const bool was_unconfirmed = used && st.codex && st.codex->client_unconfirmed;

  const std::uint64_t available = *size > st.offset ? *size - st.offset : 0;
  const std::uint64_t amount = std::min(available, budget);
  std::uint64_t consumed = 0;
  std::uint64_t got = 0;
  const bool from_start = st.offset == 0;
  if (amount > 0) {
    char* buf = ensure_buffer(c, static_cast<std::size_t>(amount));
    auto n = file->read_at(st.offset, std::span<char>(buf, static_cast<std::size_t>(amount)));
    if (!n) return false;
    got = *n;
    const std::string_view view(buf, *n);
    std::size_t pos = 0;
    bool skipped = false;
    bool inside_long_line = false;
    if (st.skipping) {
      const std::size_t nl = view.find('\n');
      if (nl == std::string_view::npos) {
        consumed = view.size();
        inside_long_line = true;
      } else {
        consumed = nl + 1;
        pos = nl + 1;
        st.skipping = false;
        skipped = true;
      }
    }
    if (!inside_long_line) {
      const std::string_view rest = view.substr(pos);
      const std::size_t last = rest.rfind('\n');
      if (last != std::string_view::npos) {
        handle_lines(ps, cand, st, rest.substr(0, last + 1), from_start);
        consumed = pos + last + 1;
      } else if (!skipped && view.size() >= c.config.max_bytes_per_file) {
        consumed = view.size();
        st.skipping = true;
      }
    }
  }

  if (consumed > 0) {
    st.offset += consumed;
    auto fp = read_head_fingerprint(*file, st.offset);
    if (!fp) return false;
    st.head_len = fp->first;
    st.head = std::move(fp->second);
  }
  if (st.codex && st.codex->client_unconfirmed && !was_unconfirmed) ++ps.report.unrecognised_codex_sessions;
  if (budget < available) ps.report.more_pending = true;
  // The file's identity is kept so that the next pass recognises it (and a file that was
  // replaced under the same name is not).
  st.dev = file->dev();
  st.ino = file->ino();
  c.files.insert_or_assign(cand.key, std::move(st));
  ++ps.report.files_read;
  ps.report.bytes_read += got;
  return true;
}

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
  const std::string text = usage::serialize_checkpoint(c.files, usage::export_ledger_state(c.ledger));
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

  // Steps 6 to 10. While one file is read and its lines handled, the disk already fetches
  // what the next one to read has new (a hint; the file is opened again when its turn comes).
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
  std::size_t next = 0;
  const auto hint_next = [&](std::size_t from) {
    for (next = from; next < cands.size(); ++next) {
      if (const auto offset = due(cands[next])) {
        platform::log_dir::will_read(cands[next].path, *offset,
                                     std::min(cands[next].size - *offset, c.config.max_bytes_per_file));
        return;
      }
    }
  };
  hint_next(0);
  while (next < cands.size()) {
    const LogCandidate& cand = cands[next];
    if (ps.report.files_read >= c.config.max_files_per_pass || ps.report.bytes_read >= c.config.max_bytes_per_pass) {
      ps.report.more_pending = true;
      break;
    }
    hint_next(next + 1);
    const std::uint64_t budget = std::min(c.config.max_bytes_per_pass - ps.report.bytes_read, c.config.max_bytes_per_file);
    if (process_file(ps, cand, budget)) dirty = true;
    else ++ps.report.file_errors;
  }

  // Step 11.
  usage::prune_buckets(c.ledger, now_secs);
  ps.report.dedupe_overflowed = c.ledger.dedupe_overflowed;
  if (dirty) {
    if (auto st = save_checkpoint(c); !st) return std::unexpected(st.error());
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
