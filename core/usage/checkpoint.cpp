#include "core/usage/checkpoint.h"

#include <limits>

#include "base/json.h"

namespace usage {
namespace {

using base::Json;

// ---- writing ----

void put_text(std::string& out, std::string_view s) { out += base::dump_compact(Json(std::string(s))); }

void put_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;  // member names are fixed ASCII words
  out += "\":";
}

void put_u64(std::string& out, std::string_view key, std::uint64_t v) {
  put_key(out, key);
  out += std::to_string(v);
}

void put_bool(std::string& out, std::string_view key, bool v) {
  put_key(out, key);
  out += v ? "true" : "false";
}

void put_id_fields(std::string& out, UsageTool tool, const std::string& account, const std::string& model,
                   std::int64_t start) {
  put_key(out, "tool");
  put_text(out, tool_text(tool));
  out += ',';
  put_key(out, "account_key");
  put_text(out, account);
  out += ',';
  put_key(out, "model");
  put_text(out, model);
  out += ',';
  put_key(out, "bucket_start");
  out += std::to_string(start);
}

void put_codex(std::string& out, const CodexState& c) {
  out += '{';
  put_key(out, "model");
  put_text(out, c.model);
  out += ',';
  put_key(out, "session_id");
  if (c.session_id) put_text(out, *c.session_id);
  else out += "null";
  out += ',';
  put_bool(out, "saw_record", c.saw_record);
  out += ',';
  put_key(out, "client");
  put_text(out, codex_client_text(c.client));
  out += ',';
  put_bool(out, "client_unconfirmed", c.client_unconfirmed);
  out += '}';
}

void put_file(std::string& out, const FileState& f) {
  out += '{';
  put_u64(out, "dev", f.dev);
  out += ',';
  put_u64(out, "ino", f.ino);
  out += ',';
  put_u64(out, "offset", f.offset);
  out += ',';
  put_u64(out, "head_len", f.head_len);
  out += ',';
  put_key(out, "head");
  put_text(out, f.head);
  out += ',';
  put_bool(out, "skipping", f.skipping);
  out += ',';
  put_key(out, "codex");
  if (f.codex) put_codex(out, *f.codex);
  else out += "null";
  out += ',';
  put_key(out, "gemini_session");
  if (f.gemini_session) put_text(out, *f.gemini_session);
  else out += "null";
  out += '}';
}

void put_bucket(std::string& out, const UsageBucket& b) {
  out += '{';
  put_id_fields(out, b.tool, b.account_key, b.model, b.bucket_start);
  out += ',';
  put_u64(out, "input_tokens", b.input_tokens);
  out += ',';
  put_u64(out, "output_tokens", b.output_tokens);
  out += ',';
  put_u64(out, "cache_read_tokens", b.cache_read_tokens);
  out += ',';
  put_u64(out, "cache_write_5m_tokens", b.cache_write_5m_tokens);
  out += ',';
  put_u64(out, "cache_write_1h_tokens", b.cache_write_1h_tokens);
  out += ',';
  put_u64(out, "reasoning_tokens", b.reasoning_tokens);
  out += ',';
  put_u64(out, "requests", b.requests);
  out += ',';
  put_key(out, "source");
  put_text(out, source_text(b.source));
  out += ',';
  put_key(out, "exactness");
  put_text(out, exactness_text(b.exactness));
  if (b.legacy_slug) {
    out += ',';
    put_bool(out, "legacy_slug", true);
  }
  out += '}';
}

// ---- reading ----

// Thrown inside the reader only; parse_checkpoint turns it into an error value.
struct Invalid {
  std::string what;
};

[[noreturn]] void invalid(std::string what) { throw Invalid{std::move(what)}; }

const Json& need(const Json& obj, std::string_view key) {
  const Json* v = base::find_member(obj, key);
  if (!v) invalid("the member " + std::string(key) + " is missing");
  return *v;
}
const Json* maybe(const Json& obj, std::string_view key) { return base::find_member(obj, key); }

const Json& as_object(const Json& v, std::string_view what) {
  if (!v.is_object()) invalid(std::string(what) + " is not an object");
  return v;
}
const Json& as_array(const Json& v, std::string_view what) {
  if (!v.is_array()) invalid(std::string(what) + " is not an array");
  return v;
}
std::uint64_t as_u64(const Json& v, std::string_view what) {
  if (!v.is_number_unsigned()) invalid(std::string(what) + " is not an unsigned integer");
  return v.get<std::uint64_t>();
}
std::int64_t as_i64(const Json& v, std::string_view what) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      invalid(std::string(what) + " is out of range");
    return static_cast<std::int64_t>(u);
  }
  if (!v.is_number_integer()) invalid(std::string(what) + " is not an integer");
  return v.get<std::int64_t>();
}
bool as_bool(const Json& v, std::string_view what) {
  if (!v.is_boolean()) invalid(std::string(what) + " is not a boolean");
  return v.get<bool>();
}
std::string as_text(const Json& v, std::string_view what) {
  if (!v.is_string()) invalid(std::string(what) + " is not a text");
  return v.get<std::string>();
}
std::optional<std::string> as_text_or_null(const Json* v, std::string_view what) {
  if (!v || v->is_null()) return std::nullopt;
  return as_text(*v, what);
}

template <class E>
E as_enum(const Json& v, std::string_view what, std::optional<E> (*from)(std::string_view)) {
  auto e = from(as_text(v, what));
  if (!e) invalid(std::string(what) + " is not a known name");
  return *e;
}

CodexState read_codex(const Json& v) {
  as_object(v, "codex");
  CodexState c;
  c.model = as_text(need(v, "model"), "model");
  c.session_id = as_text_or_null(maybe(v, "session_id"), "session_id");
  c.saw_record = as_bool(need(v, "saw_record"), "saw_record");
  if (const Json* x = maybe(v, "client")) c.client = as_enum<CodexClient>(*x, "client", codex_client_from_text);
  if (const Json* x = maybe(v, "client_unconfirmed")) c.client_unconfirmed = as_bool(*x, "client_unconfirmed");
  return c;
}

FileState read_file_state(const Json& v) {
  as_object(v, "a file state");
  FileState f;
  f.dev = as_u64(need(v, "dev"), "dev");
  f.ino = as_u64(need(v, "ino"), "ino");
  f.offset = as_u64(need(v, "offset"), "offset");
  f.head_len = as_u64(need(v, "head_len"), "head_len");
  f.head = as_text(need(v, "head"), "head");
  if (const Json* x = maybe(v, "skipping")) f.skipping = as_bool(*x, "skipping");
  if (const Json* x = maybe(v, "codex"); x && !x->is_null()) f.codex = read_codex(*x);
  f.gemini_session = as_text_or_null(maybe(v, "gemini_session"), "gemini_session");
  return f;
}

BucketId read_id(const Json& v) {
  as_object(v, "a bucket id");
  BucketId id;
  id.tool = as_enum<UsageTool>(need(v, "tool"), "tool", tool_from_text);
  id.account_key = as_text(need(v, "account_key"), "account_key");
  id.model = as_text(need(v, "model"), "model");
  id.bucket_start = as_i64(need(v, "bucket_start"), "bucket_start");
  return id;
}

UsageBucket read_bucket(const Json& v) {
  const BucketId id = read_id(v);
  UsageBucket b;
  b.tool = id.tool;
  b.account_key = id.account_key;
  b.model = id.model;
  b.bucket_start = id.bucket_start;
  b.input_tokens = as_u64(need(v, "input_tokens"), "input_tokens");
  b.output_tokens = as_u64(need(v, "output_tokens"), "output_tokens");
  b.cache_read_tokens = as_u64(need(v, "cache_read_tokens"), "cache_read_tokens");
  b.cache_write_5m_tokens = as_u64(need(v, "cache_write_5m_tokens"), "cache_write_5m_tokens");
  b.cache_write_1h_tokens = as_u64(need(v, "cache_write_1h_tokens"), "cache_write_1h_tokens");
  b.reasoning_tokens = as_u64(need(v, "reasoning_tokens"), "reasoning_tokens");
  b.requests = as_u64(need(v, "requests"), "requests");
  b.source = as_enum<UsageSource>(need(v, "source"), "source", source_from_text);
  b.exactness = as_enum<UsageExactness>(need(v, "exactness"), "exactness", exactness_from_text);
  if (const Json* x = maybe(v, "legacy_slug")) b.legacy_slug = as_bool(*x, "legacy_slug");
  return b;
}

LedgerState read_ledger(const Json& v) {
  as_object(v, "ledger");
  LedgerState s;
  for (const Json& b : as_array(need(v, "buckets"), "buckets")) s.buckets.push_back(read_bucket(b));
  for (const Json& d : as_array(need(v, "dirty"), "dirty")) s.dirty.push_back(read_id(d));
  const Json& seen = as_array(need(v, "seen"), "seen");
  s.seen.reserve(seen.size());
  for (const Json& pair : seen) {
    if (!pair.is_array() || pair.size() != 2) invalid("a seen entry is not a pair");
    s.seen.emplace_back(as_u64(pair[0], "a seen key"), as_i64(pair[1], "a seen time"));
  }
  if (const Json* x = maybe(v, "dedupe_overflowed")) s.dedupe_overflowed = as_u64(*x, "dedupe_overflowed");
  if (const Json* x = maybe(v, "catalog_v2")) s.catalog_v2 = as_bool(*x, "catalog_v2");
  return s;
}

}  // namespace

std::string serialize_checkpoint(const std::map<std::string, FileState>& files, const LedgerState& ledger) {
  std::string out;
  out.reserve(256 + files.size() * 200 + ledger.buckets.size() * 300 + ledger.seen.size() * 32);
  out += "{\"version\":3,\"files\":{";
  bool first = true;
  for (const auto& [key, f] : files) {
    if (!first) out += ',';
    first = false;
    put_text(out, key);
    out += ':';
    put_file(out, f);
  }
  out += "},\"ledger\":{\"buckets\":[";
  for (std::size_t i = 0; i < ledger.buckets.size(); ++i) {
    if (i) out += ',';
    put_bucket(out, ledger.buckets[i]);
  }
  out += "],\"dirty\":[";
  for (std::size_t i = 0; i < ledger.dirty.size(); ++i) {
    if (i) out += ',';
    const BucketId& d = ledger.dirty[i];
    out += '{';
    put_id_fields(out, d.tool, d.account_key, d.model, d.bucket_start);
    out += '}';
  }
  out += "],\"seen\":[";
  for (std::size_t i = 0; i < ledger.seen.size(); ++i) {
    if (i) out += ',';
    out += '[';
    out += std::to_string(ledger.seen[i].first);
    out += ',';
    out += std::to_string(ledger.seen[i].second);
    out += ']';
  }
  out += "],";
  put_u64(out, "dedupe_overflowed", ledger.dedupe_overflowed);
  out += ',';
  put_bool(out, "catalog_v2", ledger.catalog_v2);
  out += "}}";
  return out;
}

base::Result<Checkpoint> parse_checkpoint(std::string_view text) {
  auto parsed = base::parse_strict(text);
  if (!parsed) return base::fail("the checkpoint is not valid json: " + parsed.error().message);
  try {
    const Json& root = as_object(*parsed, "the checkpoint");
    Checkpoint c;
    const std::uint64_t version = as_u64(need(root, "version"), "version");
    if (version > std::numeric_limits<std::uint32_t>::max()) invalid("version is out of range");
    c.version = static_cast<std::uint32_t>(version);
    for (const auto& [key, f] : as_object(need(root, "files"), "files").items()) c.files.emplace(key, read_file_state(f));
    c.ledger = read_ledger(need(root, "ledger"));
    return c;
  } catch (const Invalid& e) {
    return base::fail("the checkpoint is not valid: " + e.what);
  } catch (const std::exception& e) {
    return base::fail(std::string("the checkpoint is not valid: ") + e.what());
  }
}

}  // namespace usage
