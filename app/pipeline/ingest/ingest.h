// The legacy enforcement-event ingest: small records of enforcement evidence and a little
// usage telemetry, kept in one bounded in-memory buffer and posted every 30 s to the
// control plane's `/ingest-desktop` function. Nothing is persisted.
//
// What is sent: enforcement evidence always; usage telemetry only with the consent the
// session recorded and at the collection level the legacy policy state allows. The
// free-form metadata passes the attribute scrub of the pipeline's own events first.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "core/http/http_client.h"

namespace ingest {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::ingest";
inline constexpr std::size_t kBufferLimit = 1000;
inline constexpr std::int64_t kTickMs = 30'000;
inline constexpr std::string_view kRoute = "/ingest-desktop";

enum class IngestEventType : std::uint8_t {
  deter_attempted = 0,
  deter_succeeded = 1,
  deter_failed = 2,
  deter_exhausted = 3,
  sensor_unhealthy = 4,
  enrollment = 5,
  heartbeat = 6,
  revocation = 7,
  queue_overflow = 8,
  discovery = 9,
  usage_session = 10,
  clipboard_risk = 11,
};

// "deter-attempted" ... "clipboard-risk".
std::string_view type_word(IngestEventType type);
// Values 0 to 8; the others are usage telemetry.
bool is_enforcement_evidence(IngestEventType type);

struct IngestRecord {
  IngestEventType type = IngestEventType::heartbeat;
  std::uint64_t occurred_at = 0;  // Unix seconds
  std::optional<std::string> bundle_id;
  std::optional<base::Json> metadata;
  bool rdl_sent = false;  // posted in a request of its own that carries `rdl_sent`
};

// The bounded buffer: at the limit the oldest record gives way and the overflow is
// reported by one marker record at the next take.
class IngestBuffer {
 public:
  void push(IngestRecord record);
  void push_records(std::vector<IngestRecord> records);
  // Drops everything, frees the storage, limit back to 1,000, overflow cleared.
  void clear();
  // All records, oldest first, then a "queue-overflow" marker stamped `now_secs` when
  // records were lost since the last take.
  std::vector<IngestRecord> take(std::uint64_t now_secs);
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  void push_locked(IngestRecord record);
  mutable std::mutex mu_;
  std::deque<IngestRecord> records_;
  std::size_t limit_ = kBufferLimit;
  bool overflowed_ = false;
};

// The process-wide buffer and its entry points (callers: the sensor and enforcement
// callbacks push, sign-out clears).
IngestBuffer& buffer();
void push_records(std::vector<IngestRecord> records);
void clear_buffer();
std::vector<IngestRecord> take_buffer(const base::Clock& clock = base::system_clock());

// Legacy level ranks: "off" and unknown words 0, "apps" 1, "accounts" 2, "usage" 3,
// "activity" and "content" 4.
std::uint8_t level_rank(std::string_view word);
// "off", "apps", "accounts", "usage", "activity".
std::string_view rank_name(std::uint8_t rank);

// Enforcement evidence always, usage telemetry only with consent.
std::vector<IngestRecord> retain_sendable_records(std::vector<IngestRecord> records, bool consent);
// Enforcement evidence always, "discovery" from rank 1, the other usage records from rank 3.
std::vector<IngestRecord> filter_by_level(std::vector<IngestRecord> records, std::uint8_t rank);
// The group without the flag, then the group with it; empty groups left out.
std::vector<std::vector<IngestRecord>> split_by_rdl_sent(std::vector<IngestRecord> records);

// {bundle_id?, metadata?, occurred_at, type}; occurred_at as YYYY-MM-DDTHH:MM:SS.000Z.
base::Json record_json(const IngestRecord& record);
// {consent, events[, rdl_sent: true]}.
base::Json build_body(const std::vector<IngestRecord>& records, bool consent, bool flagged);

// The rank of the body's `collection_level` text, or nothing.
std::optional<std::uint8_t> collection_level_from_body(std::string_view body);

struct PostResult {
  enum class Kind : std::uint8_t { sent, retry_later, failed };
  Kind kind = Kind::failed;
  long status = 0;
  std::string body;  // the answer's text for 403 only
};

PostResult post_records(http::Client& client, std::string_view url, std::string_view access_token,
                        const base::Json& body);

// The scrub of the pipeline's own events (attribute scrubbing at level activity under the
// device's path salt) applied to one metadata value.
void scrub_metadata(base::Json& metadata);

struct IngestEnv {
  base::Clock* clock = nullptr;      // the system clock
  base::Sleeper* sleeper = nullptr;  // the real sleeper
  base::StopSignal* stop = nullptr;
  http::Client* client = nullptr;    // the libcurl client
  IngestBuffer* records = nullptr;   // the process-wide buffer
  // session::access_token; none: no token
  std::function<std::optional<std::string>()> access_token;
  // hooks_ffi::policy_levels (mode in byte 3, rank in byte 4); none: not initialised
  std::function<std::array<std::uint8_t, 5>()> policy_levels;
  // The consent recorded in the session; none or nothing: no consent.
  std::function<std::optional<bool>()> consent;
  // The metadata scrub; none: scrub_metadata.
  std::function<void(base::Json&)> scrub;
};

class IngestSender {
 public:
  IngestSender(std::string_view functions_url, IngestEnv env);
  // One tick after the sleep.
  void run_tick();
  // Sleeps 30 s and ticks, until the stop signal.
  void run();
  const std::string& url() const { return url_; }

 private:
  void send_group(std::vector<IngestRecord> group, bool consent, bool flagged, const std::string& token);
  base::Json body_for(const std::vector<IngestRecord>& records, bool consent, bool flagged) const;

  IngestEnv env_;
  std::string url_;
};

// The thread body.
void run_sender(const std::string& functions_url, IngestEnv env = {});

}  // namespace ingest
