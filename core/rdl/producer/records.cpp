#include "core/rdl/producer/records.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace rdl::producer {

// ---- QueuedEvent -----------------------------------------------------------------------

base::Json QueuedEvent::json() const {
  auto parsed = base::parse_strict(json_);
  if (!parsed) return base::Json();
  return std::move(*parsed);
}

void QueuedEvent::set_json(const base::Json& value) {
  json_ = base::dump_compact(value);
  derive(value);
}

void QueuedEvent::set_json_text(std::string compact_text) {
  json_ = std::move(compact_text);
  derive(json());
}

void QueuedEvent::derive(const base::Json& value) {
  key_revision_ = 0;
  collector_.reset();
  if (const std::string* c = base::find_string(value, "collector")) collector_ = *c;
  if (const base::Json* rev = base::find_member(value, "revision")) {
    if (rev->is_number_unsigned()) key_revision_ = rev->get<std::uint64_t>();
    else if (rev->is_number_integer() && rev->get<std::int64_t>() >= 0)
      key_revision_ = static_cast<std::uint64_t>(rev->get<std::int64_t>());
  }
}

std::optional<std::uint64_t> QueuedEvent::envelope_sequence() const {
  base::Json value = json();
  const base::Json* seq = base::find_member(value, "sequence");
  if (!seq) return std::nullopt;
  if (seq->is_number_unsigned()) return seq->get<std::uint64_t>();
  if (seq->is_number_integer() && seq->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(seq->get<std::int64_t>());
  return std::nullopt;
}

std::string queue_key(const QueuedEvent& event) {
  std::string key = event.event_id;
  key += '#';
  key += std::to_string(event.key_revision());
  return key;
}

// ---- writers ---------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  out += base::dump_compact(base::Json(std::string(text)));
}

void write_queued_event(std::string& out, const QueuedEvent& event) {
  out += "{\"event_id\":";
  append_json_string(out, event.event_id);
  out += ",\"event_type\":";
  append_json_string(out, event.event_type);
  out += ",\"enqueued_ms\":";
  out += std::to_string(event.enqueued_ms);
  out += ",\"size\":";
  out += std::to_string(event.size);
  out += ",\"json\":";
  out += event.json_text();
  out += '}';
}

void write_quarantined(std::string& out, const Quarantined& record) {
  out += "{\"event\":";
  write_queued_event(out, record.event);
  out += ",\"code\":";
  append_json_string(out, record.code);
  out += ",\"at_ms\":";
  out += std::to_string(record.at_ms);
  out += '}';
}

namespace detail {

void write_count_map(std::string& out, const CountMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, count] : map) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    out += std::to_string(count);
  }
  out += '}';
}

void write_revision_map(std::string& out, const TextMap<RevisionEntry>& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, entry] : map) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    write_revision_entry(out, entry);
  }
  out += '}';
}

}  // namespace detail

void write_drop_report(std::string& out, const DropReport& report) {
  out += "{\"overflow\":";
  detail::write_count_map(out, report.overflow);
  out += ",\"expired\":";
  detail::write_count_map(out, report.expired);
  out += '}';
}

void write_revision_entry(std::string& out, const RevisionEntry& entry) {
  out += "{\"revision\":";
  out += std::to_string(entry.revision);
  out += ",\"seen_ms\":";
  out += std::to_string(entry.seen_ms);
  out += '}';
}

// ---- strict reader ---------------------------------------------------------------------
//
// One SAX pass over the text builds the records in place. Record objects check their
// members (known keys, no repeats, required ones present); maps take any key; values of
// unknown members are skipped; the envelope of a queued event is built as a JSON tree of
// its own (strict: repeated keys refused) and kept as compact text.

namespace {

constexpr std::size_t kMaxDepth = base::kDefaultJsonDepth;

enum class Role : std::uint8_t {
  root,
  snapshot,
  events,
  queued_event,
  quarantine,
  quarantined,
  count_map,
  rev_map,
  rev_entry,
  drop_report,
  skip,
};

enum class Want : std::uint8_t {
  skip,
  json,
  snapshot,
  events,
  queued_event,
  quarantine,
  quarantined,
  count_map,
  rev_map,
  rev_entry,
  drop_report,
  u32,
  u64,
  i64,
  i64_or_null,
  text,
};

struct Frame {
  Role role;
  std::string key;                 // the member being read (objects)
  std::uint32_t seen = 0;          // bit per known member (records)
  void* target = nullptr;          // the record or map being filled
};

struct Member {
  std::string_view name;
  Want want;
  bool required;
};

// Member tables, in the records' order.
constexpr std::array<Member, 11> kSnapshotMembers{{
    {"version", Want::u32, true},
    {"events", Want::events, true},
    {"sequences", Want::count_map, true},
    {"revisions", Want::rev_map, true},
    {"pending_drops", Want::drop_report, true},
    {"dropped_total", Want::u64, true},
    {"quarantine", Want::quarantine, true},
    {"sequence_floor", Want::u64, false},
    {"revision_floor", Want::u32, false},
    {"last_heartbeat_ms", Want::i64_or_null, false},
    {"drops_by_collector", Want::count_map, false},
}};
constexpr std::array<Member, 5> kQueuedEventMembers{{
    {"event_id", Want::text, true},
    {"event_type", Want::text, true},
    {"enqueued_ms", Want::i64, true},
    {"size", Want::u64, true},
    {"json", Want::json, true},
}};
constexpr std::array<Member, 3> kQuarantinedMembers{{
    {"event", Want::queued_event, true},
    {"code", Want::text, true},
    {"at_ms", Want::i64, true},
}};
constexpr std::array<Member, 2> kDropReportMembers{{
    {"overflow", Want::count_map, true},
    {"expired", Want::count_map, true},
}};
constexpr std::array<Member, 2> kRevisionEntryMembers{{
    {"revision", Want::u32, true},
    {"seen_ms", Want::i64, true},
}};

std::span<const Member> members_of(Role role) {
  switch (role) {
    case Role::snapshot: return kSnapshotMembers;
    case Role::queued_event: return kQueuedEventMembers;
    case Role::quarantined: return kQuarantinedMembers;
    case Role::drop_report: return kDropReportMembers;
    case Role::rev_entry: return kRevisionEntryMembers;
    default: return {};
  }
}

bool is_record(Role role) { return !members_of(role).empty(); }

class Reader {
 public:
  Reader(Want root, void* target) : root_want_(root), root_target_(target) {}

  // Scalars.
  bool null() { return scalar(Scalar::null, 0, 0, nullptr, base::Json(nullptr)); }
  bool boolean(bool v) { return scalar(Scalar::other, 0, 0, nullptr, base::Json(v)); }
  bool number_integer(base::Json::number_integer_t v) {
    if (v >= 0) return number_unsigned(static_cast<std::uint64_t>(v));
    return scalar(Scalar::negative, v, 0, nullptr, base::Json(v));
  }
  bool number_unsigned(base::Json::number_unsigned_t v) {
    return scalar(Scalar::unsigned_int, 0, v, nullptr, base::Json(v));
  }
  bool number_float(base::Json::number_float_t v, const std::string&) {
    return scalar(Scalar::other, 0, 0, nullptr, base::Json(v));
  }
  bool string(std::string& v) {
    if (capturing()) return capture_put(base::Json(std::move(v)));
    return scalar(Scalar::text, 0, 0, &v, base::Json());
  }
  bool binary(base::Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (capturing()) {
      base::Json& obj = *capture_stack_.back();
      if (obj.contains(k)) return fail("duplicate member name \"" + k + "\" in an envelope");
      capture_key_ = std::move(k);
      return true;
    }
    Frame& top = frames_.back();
    if (is_record(top.role)) {
      auto members = members_of(top.role);
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == k) {
          if (top.seen & (1u << i)) return fail("duplicate member \"" + k + "\"");
          top.seen |= 1u << i;
        }
      }
    }
    top.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      std::string what = ex.what();
      auto at = what.find("parse error");
      error_ = "invalid JSON at byte " + std::to_string(position) +
               (at == std::string::npos ? std::string() : ": " + what.substr(at));
    }
    return false;
  }

  const std::string& error() const { return error_; }
  bool done() const { return root_done_; }

 private:
  enum class Scalar { null, negative, unsigned_int, text, other };

  struct Slot {
    Want want;
    void* target;
    std::string_view name;
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool capturing() const { return capturing_; }

  // What the next value is for.
  Slot slot() {
    if (frames_.empty()) return {root_want_, root_target_, "the record"};
    Frame& top = frames_.back();
    switch (top.role) {
      case Role::skip: return {Want::skip, nullptr, ""};
      case Role::events: {
        auto* events = static_cast<std::deque<QueuedEvent>*>(top.target);
        return {Want::queued_event, events, "events"};
      }
      case Role::quarantine: {
        auto* q = static_cast<std::deque<Quarantined>*>(top.target);
        return {Want::quarantined, q, "quarantine"};
      }
      case Role::count_map: {
        auto* map = static_cast<CountMap*>(top.target);
        return {Want::u64, &(*map)[top.key], top.key};
      }
      case Role::rev_map: {
        auto* map = static_cast<TextMap<RevisionEntry>*>(top.target);
        RevisionEntry& entry = (*map)[top.key];
        entry = RevisionEntry{};
        return {Want::rev_entry, &entry, top.key};
      }
      default: break;
    }
    for (const Member& m : members_of(top.role)) {
      if (m.name == top.key) return {m.want, member_target(top, m.name), m.name};
    }
    return {Want::skip, nullptr, ""};
  }

  static void* member_target(Frame& f, std::string_view name) {
    switch (f.role) {
      case Role::snapshot: {
        auto* s = static_cast<Snapshot*>(f.target);
        if (name == "version") return &s->version;
        if (name == "events") return &s->events;
        if (name == "sequences") return &s->sequences;
        if (name == "revisions") return &s->revisions;
        if (name == "pending_drops") return &s->pending_drops;
        if (name == "dropped_total") return &s->dropped_total;
        if (name == "quarantine") return &s->quarantine;
        if (name == "sequence_floor") return &s->sequence_floor;
        if (name == "revision_floor") return &s->revision_floor;
        if (name == "last_heartbeat_ms") return &s->last_heartbeat_ms;
        if (name == "drops_by_collector") return &s->drops_by_collector;
        return nullptr;
      }
      case Role::queued_event: {
        auto* e = static_cast<QueuedEvent*>(f.target);
        if (name == "event_id") return &e->event_id;
        if (name == "event_type") return &e->event_type;
        if (name == "enqueued_ms") return &e->enqueued_ms;
        if (name == "size") return &e->size;
        if (name == "json") return e;
        return nullptr;
      }
      case Role::quarantined: {
        auto* q = static_cast<Quarantined*>(f.target);
        if (name == "event") return &q->event;
        if (name == "code") return &q->code;
        if (name == "at_ms") return &q->at_ms;
        return nullptr;
      }
      case Role::drop_report: {
        auto* d = static_cast<DropReport*>(f.target);
        if (name == "overflow") return &d->overflow;
        if (name == "expired") return &d->expired;
        return nullptr;
      }
      case Role::rev_entry: {
        auto* r = static_cast<RevisionEntry*>(f.target);
        if (name == "revision") return &r->revision;
        if (name == "seen_ms") return &r->seen_ms;
        return nullptr;
      }
      default: return nullptr;
    }
  }

  bool wrong(const Slot& s, std::string_view what) {
    return fail("member \"" + std::string(s.name) + "\" " + std::string(what));
  }

  bool scalar(Scalar kind, std::int64_t neg, std::uint64_t uns, std::string* text, base::Json&& value) {
    if (capturing()) return capture_put(std::move(value));
    Slot s = slot();
    if (frames_.empty()) return fail("the text is not a JSON object");
    switch (s.want) {
      case Want::skip: return true;
      case Want::json: {
        auto* e = static_cast<QueuedEvent*>(s.target);
        if (kind == Scalar::text) e->set_json(base::Json(std::move(*text)));
        else e->set_json(value);
        return true;
      }
      case Want::u32:
        if (kind != Scalar::unsigned_int) return wrong(s, "is not an unsigned integer");
        if (uns > std::numeric_limits<std::uint32_t>::max()) return wrong(s, "is outside the unsigned 32-bit range");
        *static_cast<std::uint32_t*>(s.target) = static_cast<std::uint32_t>(uns);
        return true;
      case Want::u64:
        if (kind != Scalar::unsigned_int) return wrong(s, "is not an unsigned integer");
        *static_cast<std::uint64_t*>(s.target) = uns;
        return true;
      case Want::i64_or_null:
        if (kind == Scalar::null) {
          *static_cast<std::optional<std::int64_t>*>(s.target) = std::nullopt;
          return true;
        }
        [[fallthrough]];
      case Want::i64: {
        std::int64_t v = 0;
        if (kind == Scalar::negative) v = neg;
        else if (kind == Scalar::unsigned_int && uns <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          v = static_cast<std::int64_t>(uns);
        else if (kind == Scalar::unsigned_int) return wrong(s, "is outside the signed 64-bit range");
        else return wrong(s, "is not an integer");
        if (s.want == Want::i64_or_null) *static_cast<std::optional<std::int64_t>*>(s.target) = v;
        else *static_cast<std::int64_t*>(s.target) = v;
        return true;
      }
      case Want::text:
        if (kind != Scalar::text) return wrong(s, "is not a string");
        *static_cast<std::string*>(s.target) = std::move(*text);
        return true;
      default: return wrong(s, "has the wrong kind");
    }
  }

  bool depth_ok() {
    if (frames_.size() + capture_stack_.size() + 1 > kMaxDepth)
      return fail("JSON nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    return true;
  }

  bool open(bool object) {
    if (!depth_ok()) return false;
    if (capturing()) return capture_open(object);
    Slot s = slot();
    auto push = [&](Role role, void* target, bool want_object) {
      if (want_object != object) return wrong(s, want_object ? "is not an object" : "is not an array");
      frames_.push_back(Frame{role, {}, 0, target});
      return true;
    };
    switch (s.want) {
      case Want::skip: frames_.push_back(Frame{Role::skip, {}, 0, nullptr}); return true;
      case Want::json:
        capturing_ = true;
        capture_target_ = static_cast<QueuedEvent*>(s.target);
        capture_root_ = object ? base::Json::object() : base::Json::array();
        capture_stack_.push_back(&capture_root_);
        return true;
      case Want::snapshot: return push(Role::snapshot, s.target, true);
      case Want::events: return push(Role::events, s.target, false);
      case Want::quarantine: return push(Role::quarantine, s.target, false);
      case Want::count_map: {
        auto* map = static_cast<CountMap*>(s.target);
        map->clear();
        return push(Role::count_map, map, true);
      }
      case Want::rev_map: {
        auto* map = static_cast<TextMap<RevisionEntry>*>(s.target);
        map->clear();
        return push(Role::rev_map, map, true);
      }
      case Want::drop_report: return push(Role::drop_report, s.target, true);
      case Want::rev_entry: return push(Role::rev_entry, s.target, true);
      case Want::queued_event: {
        QueuedEvent* e = static_cast<QueuedEvent*>(s.target);
        if (!frames_.empty() && frames_.back().role == Role::events) {
          auto* events = static_cast<std::deque<QueuedEvent>*>(s.target);
          e = &events->emplace_back();
        }
        return push(Role::queued_event, e, true);
      }
      case Want::quarantined: {
        auto* q = static_cast<std::deque<Quarantined>*>(s.target);
        return push(Role::quarantined, &q->emplace_back(), true);
      }
      default:
        if (frames_.empty()) return fail("the text is not a JSON object");
        return wrong(s, object ? "is an object" : "is an array");
    }
  }

  bool close() {
    if (capturing()) {
      capture_stack_.pop_back();
      if (capture_stack_.empty()) finish_capture();
      return true;
    }
    Frame top = std::move(frames_.back());
    frames_.pop_back();
    if (is_record(top.role)) {
      auto members = members_of(top.role);
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].required && !(top.seen & (1u << i)))
          return fail("missing member \"" + std::string(members[i].name) + "\"");
      }
    }
    if (frames_.empty()) root_done_ = true;
    return true;
  }

  // Envelope capture.
  base::Json* capture_place(base::Json&& v) {
    base::Json& top = *capture_stack_.back();
    if (top.is_object()) {
      auto [it, inserted] = top.get_ref<base::Json::object_t&>().emplace(std::move(capture_key_), std::move(v));
      (void)inserted;
      return &it->second;
    }
    auto& arr = top.get_ref<base::Json::array_t&>();
    arr.push_back(std::move(v));
    return &arr.back();
  }
  bool capture_put(base::Json&& v) {
    capture_place(std::move(v));
    return true;
  }
  bool capture_open(bool object) {
    base::Json* placed = capture_place(object ? base::Json::object() : base::Json::array());
    capture_stack_.push_back(placed);
    return true;
  }
  void finish_capture() {
    capturing_ = false;
    capture_target_->set_json(capture_root_);
    capture_root_ = base::Json();
  }

  Want root_want_;
  void* root_target_;
  std::vector<Frame> frames_;
  bool capturing_ = false;
  QueuedEvent* capture_target_ = nullptr;
  base::Json capture_root_;
  std::vector<base::Json*> capture_stack_;
  std::string capture_key_;
  std::string error_;
  bool root_done_ = false;
};

base::Status run_reader(std::string_view text, Want root, void* target) {
  Reader reader(root, target);
  bool ok = false;
  try {
    ok = base::Json::sax_parse(text.begin(), text.end(), &reader, base::Json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return base::fail(std::string("the record cannot be read: ") + ex.what());
  }
  if (!ok || !reader.done()) {
    if (!reader.error().empty()) return base::fail(reader.error());
    return base::fail("the text is not a JSON object");
  }
  return {};
}

}  // namespace

base::Result<QueuedEvent> read_queued_event(std::string_view text) {
  QueuedEvent event;
  if (auto st = run_reader(text, Want::queued_event, &event); !st) return std::unexpected(st.error());
  return event;
}

base::Result<Snapshot> read_snapshot(std::string_view text) {
  Snapshot snap;
  if (auto st = run_reader(text, Want::snapshot, &snap); !st) return std::unexpected(st.error());
  return snap;
}

}  // namespace rdl::producer
