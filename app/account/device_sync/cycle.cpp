#include "app/account/device_sync/cycle.h"

#include <algorithm>
#include <variant>

#include "app/account/device_sync/answers.h"
#include "core/logging/logging.h"

namespace device_sync {
namespace {

namespace fs = std::filesystem;

std::int64_t unix_now_secs(const base::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

void warn(const std::string& message) { logging::warn(kLogTarget, message); }

std::string debug_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Device sync's own usage: scans (at most 40 while more is pending), then the buckets to
// offer (all of them when the last full sync is a day old or absent, else the changed
// ones) as pairs of the rows that may be sent.
std::vector<UsageRowPair> collect_usage(const CyclePorts& ports, const CycleContext& ctx,
                                        std::optional<usage_collector::UsageCollector>& collector,
                                        const std::vector<AccountKey>& accounts, std::int64_t now) {
  if (!collector) {
    collector = usage_collector::open_ledger(ctx.profile_dir, ctx.state_dir / kUsageCheckpointName,
                                             ports.collector_config, ports.env);
  }
  const usage_collector::AccountKeyLookup lookup = [&](usage::UsageTool t) { return account_key_for_tool(accounts, t); };
  for (int i = 0; i < kMaxScansPerCycle; ++i) {
    // No line observer: only the lines that can carry usage are read, and a first scan's
    // files on a few threads.
    auto report = usage_collector::scan_logs(*collector, now, lookup, nullptr);
    if (!report) {
      warn("device-sync: usage collector failed (" + report.error().message + ")");
      break;
    }
    if (report->more_pending) continue;
    if (report->unrecognised_codex_sessions != 0)
      warn("device-sync: " + std::to_string(report->unrecognised_codex_sessions) +
           " Codex session(s) without a recognised originator counted as codex-cli");
    if (report->dedupe_overflowed != 0)
      warn("device-sync: usage dedupe cap overflowed (" + std::to_string(report->dedupe_overflowed) +
           ") — exactness reduced");
    break;
  }
  const auto last_full = ctx.cell->get().last_full_at;
  const bool all = !last_full || now - *last_full > kFullSyncSecs - 1;
  const auto buckets = all ? usage::all_buckets(collector->ledger) : usage::dirty_buckets(collector->ledger);
  std::vector<UsageRowPair> pairs;
  for (const auto& b : buckets) {
    UsageRowPair p{b, usage_row_from_bucket(b)};
    if (usage_row_sendable(p.row, now)) pairs.push_back(std::move(p));
  }
  return pairs;
}

bool has_rows(const Snapshot& body) { return body.usage_buckets && !body.usage_buckets->empty(); }

}  // namespace

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_text(items[i]);
  }
  out += "]";
  return out;
}

std::string debug_option(const std::optional<std::string>& item) {
  return item ? "Some(" + debug_text(*item) + ")" : std::string("None");
}

void save_usage_checkpoint(std::optional<usage_collector::UsageCollector>& collector,
                           const std::vector<UsageRowPair>& pairs, const std::vector<UsageRow>& sent) {
  if (!collector) return;
  const auto same = [](const UsageRow& a, const UsageRow& b) {
    return a.tool == b.tool && a.account_key == b.account_key && a.model == b.model && a.bucket_start == b.bucket_start;
  };
  std::vector<usage::UsageBucket> reported;
  for (const auto& p : pairs)
    if (std::any_of(sent.begin(), sent.end(), [&](const UsageRow& r) { return same(p.row, r); }))
      reported.push_back(p.bucket);
  usage::mark_buckets_reported(collector->ledger, reported);
  if (auto st = usage_collector::save_checkpoint(*collector); !st)
    warn("device-sync: checkpoint write failed (" + st.error().message + ")");
}

CycleOutcome run_cycle(const CyclePorts& ports, const CycleContext& ctx,
                       std::optional<usage_collector::UsageCollector>& collector) {
  // 1. Policy gate.
  const auto policy = ports.policy ? ports.policy() : std::nullopt;
  if (!policy || policy->mode == legacy_policy::not_enrolled) return CycleOutcome::skipped();
  std::uint8_t rank = std::min<std::uint8_t>(policy->level, 4);
  // 2. Token gate.
  const auto token = ports.access_token();
  if (!token) return CycleOutcome::unauthorized();
  // 3. One time for the whole cycle.
  const std::int64_t now = unix_now_secs(*ctx.clock);
  // 4. The state follows the session's device.
  const auto device = ports.device_id();
  ctx.cell->with([&](SyncState& s) { adopt_device_id(s, device); });

  // 5-14. What the level allows, gathered once.
  GatherRequest request;
  request.profile_dir = ctx.profile_dir;
  request.state_dir = ctx.state_dir;
  request.level_rank = rank;
  request.now_secs = now;
  request.os_version = ctx.os_version;
  request.agent_status = ctx.status_provider ? ctx.status_provider() : base::Json();
  const Gathered gathered = ports.gatherers.gather ? ports.gatherers.gather(request) : Gathered{};
  std::optional<std::vector<UsageRowPair>> pairs;
  if (rank >= 3 && !ports.transcripts_enabled()) pairs = collect_usage(ports, ctx, collector, gathered.accounts, now);

  // 15. The cycle works on a copy of the state.
  SyncState copy = ctx.cell->get();
  CycleOutcome outcome = CycleOutcome::skipped();
  bool retried = false;
  for (;;) {
    // 16-18. Snapshot, short cut, bodies.
    std::optional<std::vector<UsageRow>> rows;
    if (pairs) {
      rows.emplace();
      for (const auto& p : *pairs) rows->push_back(p.row);
    }
    Snapshot snapshot = ports.gatherers.build(request, gathered, rows, rank);
    if (copy.last_hash && copy.last_full_at && snapshot.snapshot_hash == copy.last_hash &&
        now - *copy.last_full_at < kFullSyncSecs)
      snapshot = strip_hashed_sections(std::move(snapshot));
    const std::vector<Snapshot> bodies = assemble_sections(std::move(snapshot));
    if (bodies.empty()) {
      outcome = CycleOutcome::skipped();
      break;
    }

    // 19. Send in order; each answer continues or stops the cycle.
    std::optional<CycleOutcome> stop;
    std::optional<std::uint8_t> retry_rank;
    for (const Snapshot& body : bodies) {
      auto sent = ports.send(*token, serialize_snapshot(body));
      if (!sent) {
        warn("device-sync: send failed (" + sent.error().message + ")");
        stop = CycleOutcome::failed();
        break;
      }
      const long status_long = sent->status;
      const auto status = static_cast<std::uint16_t>(std::clamp<long>(status_long, 0, 65535));
      const SyncAnswer answer = parse_response(status, sent->body);
      if (const auto* a = std::get_if<answer::Accepted>(&answer)) {
        if (a->level) ports.apply_level(*a->level);
        if (has_rows(body) && pairs) save_usage_checkpoint(collector, *pairs, *body.usage_buckets);
        if (carries_full_sections(body)) {
          copy.last_hash = body.snapshot_hash;
          copy.last_full_at = now;
        }
        continue;
      }
      if (std::holds_alternative<answer::Unauthorized>(answer)) {
        stop = CycleOutcome::unauthorized();
        break;
      }
      if (const auto* r = std::get_if<answer::LevelRefused>(&answer)) {
        if (!r->level_given) {
          // Not the control plane's refusal (a proxy's page, say): the level stays.
          warn("device-sync: refused (http_403, HTTP 403): " + error_details(sent->body));
          stop = CycleOutcome::refused("http_403");
          break;
        }
        warn("device-sync: 403, refused sections " + debug_list(r->sections));
        ports.apply_level(r->level);
        if (r->consent_required) {
          stop = CycleOutcome::refused("consent_required");
        } else if (r->level < rank && !retried) {
          retry_rank = r->level;
        } else {
          stop = CycleOutcome::refused("above_collection_level");
        }
        break;
      }
      if (const auto* t = std::get_if<answer::TooLarge>(&answer)) {
        logging::error(kLogTarget, "device-sync: 413 on " + debug_option(t->section) + " — client bug, not retried");
        stop = CycleOutcome::refused("section_too_large");
        break;
      }
      if (const auto* b = std::get_if<answer::BucketsRejected>(&answer)) {
        warn("device-sync: 422 " + b->reason + " — dropping this request's buckets (" + error_details(sent->body) + ")");
        if (has_rows(body) && pairs) save_usage_checkpoint(collector, *pairs, *body.usage_buckets);
        continue;
      }
      if (const auto* r = std::get_if<answer::Rejected>(&answer)) {
        warn("device-sync: refused (" + r->text + ", HTTP " + std::to_string(status) + "): " + error_details(sent->body));
        stop = CycleOutcome::refused(r->text);
        break;
      }
      warn("device-sync: server answered " + std::to_string(status) + ", backing off: " + error_details(sent->body));
      stop = CycleOutcome::failed();
      break;
    }
    if (retry_rank) {
      rank = *retry_rank;
      retried = true;
      continue;
    }
    if (stop) {
      outcome = *stop;
    } else {
      copy.last_ok_at = now;
      outcome = CycleOutcome::synced();
    }
    break;
  }

  // 20. The copy becomes the state, on disk and in memory.
  copy.last_error = next_last_error(copy.last_error, outcome);
  save_state(ctx.state_path, copy);
  ctx.cell->set(copy);
  return outcome;
}

}  // namespace device_sync
