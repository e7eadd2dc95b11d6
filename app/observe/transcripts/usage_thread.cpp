#include "app/observe/transcripts/usage_thread.h"

#include <algorithm>

#include "app/account/device_state/legacy_policy.h"
#include "app/account/session/session.h"
#include "app/pipeline/rdl/context.h"
#include "core/identity/account_salt.h"
#include "core/logging/logging.h"
#include "core/rdl/events/transcript_events.h"
#include "platform/identity.h"
#include "platform/known_folders.h"

namespace transcripts {
namespace {

namespace fs = std::filesystem;
namespace te = rdl::transcript_events;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b < 0) --q;
  return q;
}

te::UsageBucket to_event_bucket(const usage::UsageBucket& b) {
  te::UsageBucket e;
  e.tool = static_cast<te::UsageTool>(static_cast<std::uint8_t>(b.tool));
  e.account_key = b.account_key;
  e.model = b.model;
  e.bucket_start = b.bucket_start;
  e.exactness = static_cast<std::uint8_t>(b.exactness);
  e.input_tokens = b.input_tokens;
  e.output_tokens = b.output_tokens;
  e.cache_read_tokens = b.cache_read_tokens;
  e.cache_write_5m_tokens = b.cache_write_5m_tokens;
  e.cache_write_1h_tokens = b.cache_write_1h_tokens;
  e.reasoning_tokens = b.reasoning_tokens;
  e.requests = b.requests;
  e.legacy_slug = b.legacy_slug;
  return e;
}

// Follows the held reads: a file's held state moves on past each oldest read whose events
// are all on disk or lost; a file with no read held any more, or gone from the collector,
// is saved as read. True when the state to save changed.
bool settle_held_reads(const EmitPorts& ports, TranscriptsState& state) {
  auto& collector = *state.collector;
  bool changed = false;
  for (auto it = state.held.begin(); it != state.held.end();) {
    auto& reads = it->second;
    if (!collector.files.contains(it->first)) reads.clear();
    while (!reads.empty() && reads.front().closed &&
           std::all_of(reads.front().tracks.begin(), reads.front().tracks.end(), [&](const auto& t) {
             const auto st = t ? ports.track_state(*t) : rdl::TrackState::on_disk;
             return st == rdl::TrackState::on_disk || st == rdl::TrackState::lost;
           })) {
      collector.checkpoint_hold.insert_or_assign(it->first, std::move(reads.front().after));
      reads.pop_front();
      changed = true;
    }
    if (reads.empty()) {
      collector.checkpoint_hold.erase(it->first);
      it = state.held.erase(it);
    } else {
      ++it;
    }
  }
  return changed;
}

// The file's first line of a scan whose event is followed: a new held read (the first
// keeps the file's state from before the scan for the checkpoint).
void hold_read(TranscriptsState& state, std::string_view key, std::shared_ptr<rdl::EmitTrack> track) {
  auto& collector = *state.collector;
  auto [it, fresh] = state.held.try_emplace(std::string(key));
  if (fresh) {
    const auto saved = collector.files.find(it->first);
    collector.checkpoint_hold.insert_or_assign(
        it->first, saved == collector.files.end() ? std::nullopt : std::optional<usage::FileState>(saved->second));
  }
  if (it->second.empty() || it->second.back().closed) it->second.emplace_back();
  it->second.back().tracks.push_back(std::move(track));
}

// After a scan: each read it held ends with the file's state as the scan left it.
void close_held_reads(TranscriptsState& state) {
  auto& collector = *state.collector;
  for (auto& [key, reads] : state.held) {
    if (reads.empty() || reads.back().closed) continue;
    const auto now = collector.files.find(key);
    if (now != collector.files.end()) reads.back().after = now->second;
    reads.back().closed = true;
  }
}

}  // namespace

UsageDeps default_deps(DiscoverAccounts discover) {
  UsageDeps d;
  d.profile_dir = [] { return platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::profile); };
  d.state_dir = [] { return app_identity::local_state_dir(); };
  d.transcripts_enabled = [] { return rdl::claude_transcripts_enabled(); };
  d.level_rank = [] {
    const std::uint8_t policy = std::min<std::uint8_t>(rdl::policy_collection_level(), 4);
    const auto legacy = legacy_policy::process().get();
    return std::min<std::uint8_t>(policy, legacy ? legacy->level : 0);
  };
  d.device_id = [] { return session::device_id(); };
  d.account_salt = [](const fs::path& dir) { return account_salt::load_or_create(dir); };
  d.discover_accounts = discover ? std::move(discover) : [](const fs::path&, std::string_view) { return Accounts{}; };
  d.hook_flag = [] { return rdl::source_enabled("hook.claude_code"); };
  d.ports = pipeline_ports();
  return d;
}

std::unique_ptr<TranscriptsState> new_state() { return std::make_unique<TranscriptsState>(); }

void collect_usage_pass(const UsageDeps& deps, const fs::path& profile, const fs::path& checkpoint,
                        const std::string& device_id, TranscriptsState& state, const Accounts& accounts,
                        std::int64_t now_ms, bool hook_flag) {
  const std::int64_t now_secs = floor_div(now_ms, 1000);
  // 1. The collector, opened on the first pass of the process.
  if (!state.collector) {
    state.collector = usage_collector::open_ledger(profile, checkpoint, deps.config, deps.env);
    state.collector->gemini_root = usage_collector::gemini_root(profile);
    // The scans of a pass follow each other at once: the last one saves.
    state.collector->config.save_while_pending = false;
  }
  auto& collector = *state.collector;

  // 2. Scan, again at once while more is pending, at most 40 times.
  EmitterContext ectx{accounts, now_ms, device_id, hook_flag, state.seen, state.mapping, deps.ports, state.parked, {}};
  const usage_collector::LineObserver observer = [&](const usage_collector::LineContext& lc, std::string_view line,
                                                     const std::optional<usage::UsageRecord>& record) {
    const bool taken = emit_transcript_session_events(ectx, lc, line, record);
    if (ectx.request_track) hold_read(state, lc.file_key, std::move(ectx.request_track));
    ectx.request_track.reset();
    return taken;
  };
  const usage_collector::AccountKeyLookup lookup = [&](usage::UsageTool t) { return account_key_for_tool(accounts, t); };
  static const usage_collector::LineObserver kNoObserver;
  // While the policy admits none of the emitter's events, the lines are read without it.
  const bool observe = emitter_may_send(deps.ports);
  for (int i = 0; i < kMaxScansPerPass; ++i) {
    auto report = usage_collector::scan_logs(collector, now_secs, lookup, observe ? observer : kNoObserver);
    close_held_reads(state);
    if (!report) {
      logging::warn(kLogTarget, "transcripts: usage collector failed (" + report.error().message + ")");
      break;
    }
    if (report->more_pending) continue;
    if (report->dedupe_overflowed > 0)
      logging::warn(kLogTarget, "transcripts: usage dedupe cap overflowed (" + std::to_string(report->dedupe_overflowed) +
                                    ") — exactness reduced");
    break;
  }

  // 3. Settle what the pipeline did with earlier events. A usage record whose parked
  // model-request event was refused goes to the ledger after all (and is saved with it: the
  // checkpoint already reads past its line).
  bool ledger_grew = false;
  std::erase_if(state.parked, [&](const ParkedRecord& p) {
    switch (deps.ports.track_state(*p.track)) {
      case rdl::TrackState::parked:
      case rdl::TrackState::busy:
        return false;
      case rdl::TrackState::lost:
        ledger_grew |= usage::observe_record(collector.ledger, p.record, p.account_key, now_secs);
        return true;
      default:
        return true;
    }
  });
  // A bucket is reported once its event is on disk; one whose event was lost is sent again.
  std::vector<usage::UsageBucket> reported;
  for (auto it = state.in_flight.begin(); it != state.in_flight.end();) {
    const auto st = it->second.track ? deps.ports.track_state(*it->second.track) : rdl::TrackState::on_disk;
    const bool gone = !collector.ledger.buckets.contains(it->first);
    if (st == rdl::TrackState::on_disk) reported.push_back(std::move(it->second.sent));
    if (st == rdl::TrackState::on_disk || st == rdl::TrackState::lost || gone) it = state.in_flight.erase(it);
    else ++it;
  }
  usage::mark_buckets_reported(collector.ledger, reported);

  // 4. Send each changed bucket whose totals are not already on their way.
  for (const auto& b : usage::dirty_buckets(collector.ledger)) {
    const auto flying = state.in_flight.find(b.id());
    if (flying != state.in_flight.end() && flying->second.sent == b) continue;
    const auto email = account_email(accounts, b.tool, b.account_key);
    rdl::RdlEvent ev = te::build_usage_hourly_events(to_event_bucket(b), device_id, email, now_secs);
    rdl::TrackedOutcome out = deps.ports.emit_tracked(std::move(ev));
    using Kind = rdl::EmitOutcome::Kind;
    if (out.outcome.kind == Kind::queued || out.outcome.kind == Kind::buffered)
      state.in_flight.insert_or_assign(b.id(), BucketInFlight{b, std::move(out.track)});
  }

  // 5. Save that the buckets whose events reached the disk were reported, the records that
  // came back from the side buffer, and the files read past events now on disk.
  // (A read is settled only here, after a refused record went to the ledger above, so that
  // the ledger that counts it is saved with the offset past its line.)
  const bool held_moved = settle_held_reads(deps.ports, state);
  if (!reported.empty() || ledger_grew || held_moved || collector.unsaved) {
    if (auto st = usage_collector::save_checkpoint(collector); !st)
      logging::warn(kLogTarget, "transcripts: checkpoint not saved (" + st.error().message + ")");
    else
      collector.unsaved = false;
  }
}

void usage_thread_main(const UsageDeps& deps, const services::ThreadEnv& env) {
  std::optional<fs::path> profile, state_dir;
  std::unique_ptr<TranscriptsState> state;
  bool reported_missing = false;
  for (;;) {
    if (!env.sleeper.sleep_ms(kPassPeriodMs, &env.stop) || env.stop.stop_requested()) return;
    try {
      // The folders are looked up until they are found, then kept; a missing one is
      // logged once and looked up again every minute.
      if (!profile || !state_dir) {
        profile = deps.profile_dir();
        state_dir = deps.state_dir();
        if (!profile || !state_dir) {
          if (!reported_missing)
            logging::error(kLogTarget, "transcripts: profile or state folder not found; usage is not collected until it is");
          reported_missing = true;
          profile.reset();
          state_dir.reset();
          continue;
        }
      }
      if (!state) state = new_state();
      if (!deps.transcripts_enabled()) continue;
      if (deps.level_rank() < kUsageRank) continue;
      const auto device = deps.device_id();
      if (!device) continue;
      const std::string salt = deps.account_salt(*state_dir).value_or("");
      const Accounts accounts = deps.discover_accounts(*profile, salt);
      const bool hook = deps.hook_flag();
      collect_usage_pass(deps, *profile, *state_dir / kCheckpointName, *device, *state, accounts, env.clock.now_ms(),
                         hook);
    } catch (const std::exception& e) {
      logging::error(kLogTarget, std::string("transcripts: usage pass failed (") + e.what() + ")");
    }
  }
}

void UsageService::usage_thread_main(const services::ThreadEnv& env) {
  transcripts::usage_thread_main(deps_ ? deps_() : default_deps(), env);
}

std::shared_ptr<services::Usage> make_usage_service(DiscoverAccounts discover) {
  return std::make_shared<UsageService>([discover = std::move(discover)] { return default_deps(discover); });
}

}  // namespace transcripts
