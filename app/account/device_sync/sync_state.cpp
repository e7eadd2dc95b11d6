#include "app/account/device_sync/sync_state.h"

#include <system_error>

#include "base/json.h"
#include "platform/atomic_write.h"
#include "platform/read_file.h"

namespace device_sync {
namespace {

// The largest state file that is read; the real one is a few hundred bytes.
constexpr std::size_t kMaxStateBytes = 64 * 1024;

std::string text_or_null(const std::optional<std::string>& v) {
  return v ? base::dump_compact(base::Json(*v)) : std::string("null");
}

std::string int_or_null(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("null"); }

// A member that is missing or null is none; another type fails the whole read.
bool read_text(const base::Json& obj, std::string_view key, std::optional<std::string>& out) {
  const base::Json* v = base::find_member(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool read_int(const base::Json& obj, std::string_view key, std::optional<std::int64_t>& out) {
  const base::Json* v = base::find_member(obj, key);
  if (!v || v->is_null()) return true;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
    return true;
  }
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;
}

}  // namespace

std::string serialize_state(const SyncState& s) {
  std::string out = "{\"device_id\":" + text_or_null(s.device_id);
  out += ",\"last_hash\":" + text_or_null(s.last_hash);
  out += ",\"last_ok_at\":" + int_or_null(s.last_ok_at);
  out += ",\"last_full_at\":" + int_or_null(s.last_full_at);
  out += ",\"last_error\":" + text_or_null(s.last_error);
  out += "}";
  return out;
}

std::optional<SyncState> parse_state(std::string_view text) {
  auto parsed = base::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  SyncState s;
  if (!read_text(*parsed, "device_id", s.device_id) || !read_text(*parsed, "last_hash", s.last_hash) ||
      !read_int(*parsed, "last_ok_at", s.last_ok_at) || !read_int(*parsed, "last_full_at", s.last_full_at) ||
      !read_text(*parsed, "last_error", s.last_error))
    return std::nullopt;
  return s;
}

SyncState load_state(const std::filesystem::path& path) {
  auto bytes = platform::read_file_bounded(path, kMaxStateBytes, platform::Follow::no_links, platform::Require::regular_file);
  if (!bytes) return {};
  return parse_state(*bytes).value_or(SyncState{});
}

void save_state(const std::filesystem::path& path, const SyncState& state) {
  (void)atomic_json::write_file_atomically(path, serialize_state(state));
}

SyncStateCell& process_state() {
  static SyncStateCell cell;
  return cell;
}

void record_unauthorized(SyncStateCell& cell, const std::filesystem::path& path) {
  cell.with([&](SyncState& s) {
    if (s.last_error && *s.last_error == kUnauthorizedError) return;
    s.last_error = std::string(kUnauthorizedError);
    save_state(path, s);
  });
}

void reset_state(SyncStateCell& cell, const std::filesystem::path& state_dir, const std::filesystem::path& path,
                 std::optional<usage_collector::UsageCollector>& collector) {
  collector.reset();
  std::error_code ec;
  std::filesystem::remove(state_dir / kUsageCheckpointName, ec);
  cell.with([&](SyncState& s) {
    s.last_hash.reset();
    s.last_full_at.reset();
    s.last_error.reset();
    save_state(path, s);
  });
}

void adopt_device_id(SyncState& state, const std::optional<std::string>& session_device_id) {
  if (state.device_id == session_device_id) return;
  state = SyncState{};
  state.device_id = session_device_id;
}

}  // namespace device_sync
