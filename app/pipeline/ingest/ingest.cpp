#include "app/pipeline/ingest/ingest.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

#include "app/pipeline/gateway/gateway.h"
#include "base/time_text.h"
#include "core/logging/logging.h"
#include "core/rdl/path_salt.h"
#include "core/rdl/producer/gate_link.h"

namespace ingest {
namespace {

constexpr std::array<std::string_view, 12> kWords{
    "deter-attempted", "deter-succeeded", "deter-failed",  "deter-exhausted", "sensor-unhealthy", "enrollment",
    "heartbeat",       "revocation",      "queue-overflow", "discovery",      "usage-session",    "clipboard-risk"};

constexpr std::array<std::uint8_t, 5> kNotInitialised{1, 0, 0, 3, 0};
constexpr std::uint8_t kModeOff = 3;

std::uint64_t now_secs(const base::Clock& clock) {
  std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

std::vector<IngestRecord> keep_if(std::vector<IngestRecord> records, const std::function<bool(const IngestRecord&)>& f) {
  std::vector<IngestRecord> out;
  out.reserve(records.size());
  for (auto& r : records)
    if (f(r)) out.push_back(std::move(r));
  return out;
}

}  // namespace

std::string_view type_word(IngestEventType type) {
  auto i = static_cast<std::size_t>(type);
  return i < kWords.size() ? kWords[i] : kWords[6];
}

bool is_enforcement_evidence(IngestEventType type) { return static_cast<std::uint8_t>(type) <= 8; }

void IngestBuffer::push_locked(IngestRecord record) {
  if (records_.size() >= limit_) {
    if (!records_.empty()) records_.pop_front();
    overflowed_ = true;
  }
  records_.push_back(std::move(record));
}

void IngestBuffer::push(IngestRecord record) {
  std::lock_guard lock(mu_);
  push_locked(std::move(record));
}

void IngestBuffer::push_records(std::vector<IngestRecord> records) {
  if (records.empty()) return;
  std::lock_guard lock(mu_);
  for (auto& r : records) push_locked(std::move(r));
}

void IngestBuffer::clear() {
  std::lock_guard lock(mu_);
  std::deque<IngestRecord>().swap(records_);
  limit_ = kBufferLimit;
  overflowed_ = false;
}

std::vector<IngestRecord> IngestBuffer::take(std::uint64_t secs) {
  std::lock_guard lock(mu_);
  std::vector<IngestRecord> out(std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
  records_.clear();
  if (overflowed_) {
    IngestRecord marker;
    marker.type = IngestEventType::queue_overflow;
    marker.occurred_at = secs;
    out.push_back(std::move(marker));
    overflowed_ = false;
  }
  return out;
}

std::size_t IngestBuffer::size() const {
  std::lock_guard lock(mu_);
  return records_.size();
}

IngestBuffer& buffer() {
  static IngestBuffer* b = new IngestBuffer();  // lives as long as the process
  return *b;
}

void push_records(std::vector<IngestRecord> records) { buffer().push_records(std::move(records)); }
void clear_buffer() { buffer().clear(); }
std::vector<IngestRecord> take_buffer(const base::Clock& clock) { return buffer().take(now_secs(clock)); }

std::uint8_t level_rank(std::string_view word) {
  if (word == "apps") return 1;
  if (word == "accounts") return 2;
  if (word == "usage") return 3;
  if (word == "activity" || word == "content") return 4;
  return 0;
}

std::string_view rank_name(std::uint8_t rank) {
  static constexpr std::array<std::string_view, 5> kNames{"off", "apps", "accounts", "usage", "activity"};
  return kNames[std::min<std::size_t>(rank, 4)];
}

std::vector<IngestRecord> retain_sendable_records(std::vector<IngestRecord> records, bool consent) {
  return keep_if(std::move(records), [consent](const IngestRecord& r) { return is_enforcement_evidence(r.type) || consent; });
}

std::vector<IngestRecord> filter_by_level(std::vector<IngestRecord> records, std::uint8_t rank) {
  return keep_if(std::move(records), [rank](const IngestRecord& r) {
    if (is_enforcement_evidence(r.type)) return true;
    if (r.type == IngestEventType::discovery) return rank >= 1;
    return rank >= 3;
  });
}

std::vector<std::vector<IngestRecord>> split_by_rdl_sent(std::vector<IngestRecord> records) {
  std::vector<IngestRecord> plain, flagged;
  for (auto& r : records) (r.rdl_sent ? flagged : plain).push_back(std::move(r));
  std::vector<std::vector<IngestRecord>> out;
  if (!plain.empty()) out.push_back(std::move(plain));
  if (!flagged.empty()) out.push_back(std::move(flagged));
  return out;
}

base::Json record_json(const IngestRecord& record) {
  base::Json o = base::Json::object();
  if (record.bundle_id) o["bundle_id"] = *record.bundle_id;
  if (record.metadata) o["metadata"] = *record.metadata;
  const auto secs = static_cast<std::int64_t>(
      std::min<std::uint64_t>(record.occurred_at, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  std::string text = usage::format_utc_timestamp(secs);
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  o["occurred_at"] = text + ".000Z";
  o["type"] = std::string(type_word(record.type));
  return o;
}

base::Json build_body(const std::vector<IngestRecord>& records, bool consent, bool flagged) {
  base::Json events = base::Json::array();
  for (const auto& r : records) events.push_back(record_json(r));
  base::Json body = {{"consent", consent}, {"events", std::move(events)}};
  if (flagged) body["rdl_sent"] = true;
  return body;
}

std::optional<std::uint8_t> collection_level_from_body(std::string_view body) {
  auto parsed = base::parse_strict(body);
  if (!parsed) return std::nullopt;
  const std::string* level = base::find_string(*parsed, "collection_level");
  if (!level) return std::nullopt;
  return level_rank(*level);
}

PostResult post_records(http::Client& client, std::string_view url, std::string_view access_token,
                        const base::Json& body) {
  auto answer = gateway::request_for_url(client, url).bearer(access_token).json(body).send();
  PostResult out;
  if (!answer) {
    logging::warn(kLogTarget, "ingest: send failed (" + answer.error().message + "); re-queuing");
    out.kind = PostResult::Kind::retry_later;
    return out;
  }
  out.status = answer->status;
  if (out.status >= 200 && out.status <= 299) out.kind = PostResult::Kind::sent;
  else if (out.status == 401 || (out.status >= 500 && out.status <= 599)) out.kind = PostResult::Kind::retry_later;
  else {
    out.kind = PostResult::Kind::failed;
    if (out.status == 403) out.body = answer->body;
  }
  return out;
}

void scrub_metadata(base::Json& metadata) {
  const path_salt::PathSalt salt = path_salt::load_salts();
  rdl::Attributes holder;
  holder.emplace("metadata", std::move(metadata));
  rdl::producer::scrub_system_attributes(salt, holder);
  metadata = std::move(holder["metadata"]);
}

IngestSender::IngestSender(std::string_view functions_url, IngestEnv env) : env_(std::move(env)) {
  if (!env_.clock) env_.clock = &base::system_clock();
  if (!env_.sleeper) env_.sleeper = &base::real_sleeper();
  if (!env_.client) env_.client = &http::default_client();
  if (!env_.records) env_.records = &buffer();
  if (!env_.policy_levels) env_.policy_levels = [] { return kNotInitialised; };
  if (!env_.scrub) env_.scrub = scrub_metadata;
  std::string_view base = functions_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  url_ = std::string(base) + std::string(kRoute);
}

base::Json IngestSender::body_for(const std::vector<IngestRecord>& records, bool consent, bool flagged) const {
  std::vector<IngestRecord> scrubbed = records;
  for (auto& r : scrubbed)
    if (r.metadata) env_.scrub(*r.metadata);
  return build_body(scrubbed, consent, flagged);
}

void IngestSender::send_group(std::vector<IngestRecord> group, bool consent, bool flagged, const std::string& token) {
  PostResult result = post_records(*env_.client, url_, token, body_for(group, consent, flagged));
  if (result.kind == PostResult::Kind::sent) return;
  if (result.kind == PostResult::Kind::retry_later) {
    env_.records->push_records(std::move(group));
    return;
  }
  std::optional<std::uint8_t> rank;
  if (result.status == 403) rank = collection_level_from_body(result.body);
  if (!rank) {
    logging::warn(kLogTarget, "ingest: dropped " + std::to_string(group.size()) + " event(s), status " +
                                  std::to_string(result.status));
    return;
  }
  const std::size_t total = group.size();
  std::vector<IngestRecord> kept = filter_by_level(std::move(group), *rank);
  if (kept.empty() || kept.size() == total) {
    logging::warn(kLogTarget,
                  "ingest: dropped " + std::to_string(total) + " event(s), status " + std::to_string(result.status));
    return;
  }
  logging::info(kLogTarget, "ingest: " + std::to_string(total - kept.size()) + " event(s) above the collection level " +
                                std::string(rank_name(*rank)) + " left out, resending " + std::to_string(kept.size()));
  PostResult again = post_records(*env_.client, url_, token, body_for(kept, consent, flagged));
  if (again.kind == PostResult::Kind::sent) return;
  if (again.kind == PostResult::Kind::retry_later) {
    env_.records->push_records(std::move(kept));
    return;
  }
  logging::warn(kLogTarget, "ingest: dropped " + std::to_string(kept.size()) + " event(s), status " +
                                std::to_string(again.status));
}

void IngestSender::run_tick() {
  if (env_.records->empty()) return;
  auto token = env_.access_token ? env_.access_token() : std::nullopt;
  if (!token) return;
  const auto levels = env_.policy_levels();
  bool consent = false;
  std::uint8_t rank = 0;
  if (levels[3] != kModeOff) {
    auto recorded = env_.consent ? env_.consent() : std::nullopt;
    consent = recorded.value_or(false);
    rank = std::min<std::uint8_t>(levels[4], 4);
  }
  std::vector<IngestRecord> records = retain_sendable_records(env_.records->take(now_secs(*env_.clock)), consent);
  const std::size_t before = records.size();
  records = filter_by_level(std::move(records), rank);
  if (records.size() != before)
    logging::info(kLogTarget, "ingest: dropped " + std::to_string(before - records.size()) +
                                  " event(s) above the collection level " + std::string(rank_name(rank)));
  if (records.empty()) return;
  auto groups = split_by_rdl_sent(std::move(records));
  for (auto& g : groups) {
    const bool flagged = g.front().rdl_sent;
    send_group(std::move(g), consent, flagged, *token);
  }
}

void IngestSender::run() {
  for (;;) {
    if (!env_.sleeper->sleep_ms(kTickMs, env_.stop)) return;
    if (env_.stop && env_.stop->stop_requested()) return;
    try {
      run_tick();
    } catch (const std::exception& e) {
      logging::warn(kLogTarget, std::string("ingest: the send tick failed: ") + e.what());
    } catch (...) {
      logging::warn(kLogTarget, "ingest: the send tick failed");
    }
  }
}

void run_sender(const std::string& functions_url, IngestEnv env) {
  try {
    IngestSender(functions_url, std::move(env)).run();
  } catch (...) {
  }
}

}  // namespace ingest
