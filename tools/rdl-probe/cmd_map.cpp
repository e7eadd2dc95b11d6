// rdl-probe map-hook / map-otel / map-transcript / proxy-record: runs one record (or, for
// transcripts, one line after another) from standard input through the mapping engine or
// the proxy event builder and prints each event's envelope as one JSON line.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/rdl/contract.h"
#include "core/rdl/envelope.h"
#include "core/rdl/events/proxy_events.h"
#include "core/rdl/ids.h"
#include "core/rdl/mapping/engine.h"
#include "tools/rdl-probe/probe.h"

namespace {

using base::Json;

constexpr std::string_view kDeviceId = "rdl-probe-device";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void print_event(rdl::RdlEvent event, const std::optional<std::string>& runtime) {
  if (runtime) event.source_ref = Json{{"runtime", *runtime}};
  rdl::EnvelopeStamp stamp;
  stamp.collector_version = "rdl-probe";
  stamp.event_id = rdl::ids::new_uuid_v7();
  stamp.observed_at_ms = now_ms();
  std::printf("%s\n", base::dump_compact(rdl::envelope::to_json_value(event, stamp)).c_str());
}

base::Result<Json> read_json() {
  auto parsed = base::parse_strict(rdl_probe::read_stdin());
  if (!parsed) return base::fail("input is not JSON: " + parsed.error().message);
  return parsed;
}

int map_hook(const std::vector<std::string>& args) {
  if (args.size() != 1) return rdl_probe::fail("usage: map-hook <runtime>");
  auto record = read_json();
  if (!record) return rdl_probe::fail(record.error().message);
  rdl::mapping::MappingState state;
  if (auto mapped = rdl::mapping::map_hook_payload(args[0], *record, state, kDeviceId, now_ms()))
    print_event(std::move(mapped->event), mapped->runtime);
  return 0;
}

// An OpenTelemetry record as JSON: body, timestamp_ms, name, start_ms, end_ms, trace_id,
// span_id, parent_span_id, attributes and resource (each optional).
base::Result<rdl::mapping::OtelRecord> otel_record(const Json& v) {
  if (!v.is_object()) return base::fail("an OpenTelemetry record must be a JSON object");
  rdl::mapping::OtelRecord rec;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const std::string* s = base::find_string(v, key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
  };
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const Json* n = base::find_member(v, key);
    return n && n->is_number_integer() ? std::optional<std::int64_t>(n->get<std::int64_t>()) : std::nullopt;
  };
  rec.body = text("body");
  rec.name = text("name");
  rec.trace_id = text("trace_id");
  rec.span_id = text("span_id");
  rec.parent_span_id = text("parent_span_id");
  rec.timestamp_ms = integer("timestamp_ms");
  rec.start_ms = integer("start_ms").value_or(0);
  rec.end_ms = integer("end_ms").value_or(0);
  for (auto [key, target] : {std::pair{"attributes", &rec.attributes}, std::pair{"resource", &rec.resource}}) {
    const Json* m = base::find_member(v, key);
    if (!m) continue;
    if (!m->is_object()) return base::fail(std::string(key) + " must be a JSON object");
    *target = m->get<Json::object_t>();
  }
  return rec;
}

int map_otel(const std::vector<std::string>& args) {
  if (args.size() != 1) return rdl_probe::fail("usage: map-otel <runtime>");
  // Only the named runtime's block is tried.
  Json doc = rdl::mapping::load_doc();
  const Json* block = base::find_member(doc, "otel") ? base::find_member(doc["otel"], args[0]) : nullptr;
  if (!block) return rdl_probe::fail("no OpenTelemetry block for runtime \"" + args[0] + "\"");
  doc["otel"] = Json{{args[0], *block}};
  auto input = read_json();
  if (!input) return rdl_probe::fail(input.error().message);
  auto rec = otel_record(*input);
  if (!rec) return rdl_probe::fail(rec.error().message);
  rdl::mapping::MappingState state;
  const rdl::mapping::Engine engine{doc, rdl::contract::load()};
  if (auto mapped = rdl::mapping::map_otel_record(engine, *rec, state, kDeviceId, now_ms()))
    print_event(std::move(mapped->event), mapped->runtime);
  return 0;
}

int map_transcript(const std::vector<std::string>& args) {
  if (args.empty()) return rdl_probe::fail("usage: map-transcript <runtime> [--session <id>] [--model <name>]");
  std::optional<std::string> session, model;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return rdl_probe::fail("option " + args[i] + " needs a value");
    if (args[i] == "--session") session = args[i + 1];
    else if (args[i] == "--model") model = args[i + 1];
    else return rdl_probe::fail("unknown option " + args[i]);
  }
  const std::string input = rdl_probe::read_stdin();
  rdl::mapping::MappingState state;
  const rdl::mapping::RuleFilter all = [](std::string_view) { return true; };
  std::size_t start = 0, line_no = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string_view line(input.data() + start, end - start);
    start = end + 1;
    ++line_no;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto parsed = base::parse_strict(line);
    if (!parsed) return rdl_probe::fail("line " + std::to_string(line_no) + " is not JSON: " + parsed.error().message);
    for (auto& mapped :
         rdl::mapping::map_transcript_document(args[0], *parsed, session, model, state, kDeviceId, now_ms(), all))
      print_event(std::move(mapped.event), mapped.runtime);
  }
  return 0;
}

int proxy_record(const std::vector<std::string>& args) {
  if (!args.empty()) return rdl_probe::fail("usage: proxy-record");
  auto record = read_json();
  if (!record) return rdl_probe::fail(record.error().message);
  if (auto ev = rdl::proxy_events::build_model_request_event(*record, now_ms())) {
    const std::optional<std::string> runtime = ev->tool_slug.value_or("");
    print_event(std::move(*ev), runtime);
  }
  return 0;
}

}  // namespace

RDL_PROBE_COMMAND("map-hook", "<runtime> (maps one hook record from standard input)", map_hook);
RDL_PROBE_COMMAND("map-otel", "<runtime> (maps one OpenTelemetry record, as JSON, from standard input)", map_otel);
RDL_PROBE_COMMAND("map-transcript", "<runtime> [--session <id>] [--model <name>] (maps transcript lines)",
                  map_transcript);
RDL_PROBE_COMMAND("proxy-record", "(builds the event of one proxy model-request record)", proxy_record);
