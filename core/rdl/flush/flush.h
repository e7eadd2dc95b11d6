// Batches for the events endpoint and what every answer of it does to the queue.
//
// `build_batch` picks the oldest queued events that the caller's filter lets through,
// writes the request body and gzips it, halving the batch until the compressed body fits;
// `apply_response` turns an answer (or the lack of one) into a change of the queue and of
// the retry state. One bad event never blocks the queue: batches shrink until it stands
// alone, refused fields are stripped and the event is sent again, and events the server
// will never take move into the producer's quarantine with a code.
//
// Nothing here does I/O or locks: every call runs while the caller holds the producer
// mutex.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/rdl/producer/producer.h"

namespace rdl::flush {

inline constexpr std::uint64_t kMaxBatchEvents = 1000;
inline constexpr std::size_t kMaxBodyBytes = 1'048'576;
// No back-off reaches this far ahead (900,000 ms plus a quarter, plus 1,000 ms): a next
// attempt time beyond now + this means the wall clock went back.
inline constexpr std::int64_t kMaxAheadMs = 1'126'000;
inline constexpr std::int64_t kMaxBackoffMs = 900'000;
inline constexpr std::uint32_t kMaxDoublings = 20;
inline constexpr std::uint32_t kMaxBadRequestDrops = 3;
inline constexpr std::size_t kMaxQuarantineRecords = 1000;
inline constexpr std::uint64_t kMaxQuarantineBytes = 5'242'880;
inline constexpr std::size_t kMaxRejectedEntries = 1000;
// Longest code and event id text kept from a server answer (in characters).
inline constexpr std::size_t kMaxCodeChars = 64;

using Hash = std::array<std::uint8_t, 32>;

// The sender's retry state; a default-made value is the state after a close of the producer.
struct FlushState {
  std::optional<std::uint64_t> batch_cap;  // after a 400 or 422
  std::int64_t next_attempt_ms = 0;        // wall clock
  std::uint64_t batch_size = kMaxBatchEvents;
  std::uint32_t attempts = 0;
  std::uint32_t bad_request_drops = 0;
  bool token_retried = false;
  std::optional<Hash> refused_batch_hash;  // a batch refused with 403 naming nothing to repair
  std::optional<std::string> server_level; // the server's `level`, kept for information only

  void reset() { *this = FlushState{}; }
};

struct FlushBatch {
  std::string batch_id;                  // UUID version 7, lower-case with hyphens
  std::vector<std::string> keys;         // queue keys, in batch order
  std::vector<std::string> event_types;  // same order
  std::string body;                      // gzip of the JSON body
  Hash content_hash{};
  std::uint64_t count = 0;
};

// The answer as the sender hands it in.
struct BatchResponse {
  std::optional<std::string> transport_error;  // set: no HTTP answer
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after_secs;
  base::Json body;  // null when the body is not JSON

  static BatchResponse failure(std::string text) {
    BatchResponse r;
    r.transport_error = std::move(text);
    return r;
  }
  static BatchResponse answer(std::uint16_t status, base::Json body = nullptr,
                              std::optional<std::uint64_t> retry_after = std::nullopt) {
    BatchResponse r;
    r.status = status;
    r.body = std::move(body);
    r.retry_after_secs = retry_after;
    return r;
  }
};

// One `rejected` entry of an accepted answer, as logged and handed to the quarantine.
struct RejectionRecord {
  std::optional<std::uint64_t> revision;
  std::optional<std::uint64_t> index;
  std::string code;  // reduced: at most 64 of A-Z a-z 0-9 - . : _
  std::optional<std::string> event_type;
  std::optional<std::string> event_id;
};

struct FlushOutcome {
  enum class Kind : std::uint8_t { accepted, continue_now, backoff, retry_after, split, repaired, held };
  Kind kind = Kind::backoff;
  // accepted
  std::vector<RejectionRecord> rejections;
  std::uint64_t accepted = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t rejected_found = 0;
  // backoff, retry_after, held
  std::int64_t next_attempt_ms = 0;
  // split
  std::uint64_t new_size = 0;
  // repaired
  std::uint64_t repaired = 0;

  // True when the sender goes on with the next batch in the same pass.
  bool continues() const {
    return kind == Kind::accepted || kind == Kind::continue_now || kind == Kind::split || kind == Kind::repaired;
  }
};

std::string_view outcome_name(FlushOutcome::Kind kind);

// What the batch logic asks of the sender's credentials and randomness.
class TokenEnvironment {
 public:
  virtual ~TokenEnvironment() = default;
  // Re-reads the session's access token; true when it differs from the held one (which
  // it then holds).
  virtual bool refresh() = 0;
  // A number drawn uniformly in [0, 1].
  virtual double random() = 0;
};

using TypeFilter = std::function<bool(std::string_view event_type)>;

// Bounds of one batch (tests may lower the body bound).
struct BatchLimits {
  std::uint64_t max_events = kMaxBatchEvents;
  std::size_t max_body_bytes = kMaxBodyBytes;
};

// The next batch, or nothing: nothing due, nothing selected, or the batch is held (then
// with a new next attempt time). Single events whose compressed batch is too large are
// quarantined with "payload_too_large".
std::optional<FlushBatch> build_batch(FlushState& state, producer::Producer& p, TokenEnvironment& env,
                                      const TypeFilter& filter, std::int64_t now, const BatchLimits& limits = {});

// The uncompressed body of `events` (one compact JSON object, members in key order).
std::string batch_body_json(std::string_view batch_id, const std::vector<const producer::QueuedEvent*>& events,
                            std::int64_t now);

FlushOutcome apply_response(FlushState& state, producer::Producer& p, const FlushBatch& batch,
                            const BatchResponse& response, TokenEnvironment& env, std::int64_t now);

// The 2xx path of apply_response, for a body already checked for `batch_id` and `accepted`.
FlushOutcome apply_accepted(FlushState& state, producer::Producer& p, const FlushBatch& batch, const base::Json& body,
                            std::int64_t now);

// Takes the events out of the queue and appends each to the quarantine with `code` (cut
// to its first 64 characters); then trims the quarantine to its bounds.
void drop_events(producer::Producer& p, const std::vector<std::string>& keys, std::string_view code,
                 std::int64_t now);

// Removes the named members (attributes.<name> or one of the strippable envelope members)
// from the queued event with that key; true when anything was removed.
bool strip_refused_fields(producer::Producer& p, std::string_view key, const std::vector<std::string>& names);

// One failure: attempts += 1 and the next attempt after 1 s doubled per earlier failure
// (at most 900 s) plus up to a quarter of it by `r`. Returns the next attempt time.
std::int64_t apply_backoff(FlushState& state, double r, std::int64_t now);

// The first 64 characters of `text` among A-Z a-z 0-9 "-" "." ":" "_"; others are skipped.
std::string reduce_code(std::string_view text);

// The bytes a quarantined record counts against the quarantine's byte bound: the event's
// size and the stored code.
std::uint64_t quarantined_record_bytes(const producer::Quarantined& record);

}  // namespace rdl::flush
