// The events endpoint ("/v1/events" behind the gateway, "/ingest-events" as the direct
// function) and the legacy ingest function ("/ingest-desktop").
//
// Both answer like the control plane: a request without a bearer token gets 401, a body
// that is not a batch gets 400, and a batch is taken whole. Events are counted as accepted
// the first time their event id and revision arrive and as duplicates afterwards; an entry
// that is not an envelope object with a text `event_id` is rejected with "schema_invalid".
// When the state holds a text `collection_level`, the answer carries it as `level`.
// Accepted usage events (hourly sums and model requests) are kept with the device of the
// batch's token; "GET /dev/usage-totals" totals them the way the event contract's
// usageCounting rule counts each request once. Tests
// script other answers (rejections, throttling, failures, delays) with push_answer.
#include <string>
#include <vector>

#include "tools/devplane/devplane.h"
#include "tools/devplane/usage_totals.h"

namespace devplane {
namespace {

bool has_bearer(const Request& r) {
  const std::string auth = r.header("authorization");
  return auth.size() > 7 && auth.compare(0, 7, "Bearer ") == 0;
}

Answer unauthorized() { return json_answer(401, {{"error", "unauthorized"}}); }

std::string revision_text(const base::Json& envelope) {
  const base::Json* rev = base::find_member(envelope, "revision");
  if (rev && rev->is_number_integer()) return base::dump_compact(*rev);
  return "0";
}

// The device whose access token the request carries, or "" (the state lock is held).
std::string device_of(DevPlane& plane, const Request& r) {
  const std::string token = r.header("authorization").substr(7);
  const base::Json* devices = base::find_member(plane.state(), "devices");
  if (!devices || !devices->is_object()) return {};
  for (const auto& [id, device] : devices->items())
    if (const std::string* t = base::find_string(device, "access_token"); t && *t == token) return id;
  return {};
}

// Usage events are kept with their device for the usage totals (the state lock is held).
void keep_usage(DevPlane& plane, const Request& r, const base::Json& envelope) {
  const std::string* type = base::find_string(envelope, "event_type");
  if (!type || (*type != "ai.usage.hourly" && *type != "ai.model_request.completed")) return;
  base::Json& kept = plane.state()["usage_events"];
  if (!kept.is_array()) kept = base::Json::array();
  kept.push_back({{"device", device_of(plane, r)}, {"event", envelope}});
}

Answer events(DevPlane& plane, const Request& r) {
  if (!has_bearer(r)) return unauthorized();
  const base::Json body = r.json();
  const std::string* batch_id = base::find_string(body, "batch_id");
  const base::Json* list = base::find_member(body, "events");
  if (!batch_id || !list || !list->is_array()) return json_answer(400, {{"error", "invalid_batch"}});

  std::uint64_t accepted = 0, duplicates = 0;
  base::Json rejected = base::Json::array();
  base::Json answer = base::Json::object();
  {
    std::lock_guard lock(plane.state_mutex());
    base::Json& seen = plane.state()["events_seen"];
    if (!seen.is_object()) seen = base::Json::object();
    std::uint64_t index = 0;
    for (const base::Json& envelope : *list) {
      const std::string* id = base::find_string(envelope, "event_id");
      if (!envelope.is_object() || !id) {
        rejected.push_back({{"code", "schema_invalid"}, {"index", index}});
      } else {
        const std::string key = *id + "#" + revision_text(envelope);
        if (seen.contains(key)) {
          ++duplicates;
        } else {
          seen[key] = true;
          ++accepted;
          keep_usage(plane, r, envelope);
        }
      }
      ++index;
    }
    if (const std::string* level = base::find_string(plane.state(), "collection_level")) answer["level"] = *level;
  }
  answer["accepted"] = accepted;
  answer["batch_id"] = *batch_id;
  answer["duplicates"] = duplicates;
  answer["rejected"] = rejected;
  return json_answer(200, answer);
}

Answer ingest_desktop(DevPlane&, const Request& r) {
  if (!has_bearer(r)) return unauthorized();
  const base::Json body = r.json();
  const base::Json* consent = base::find_member(body, "consent");
  const base::Json* list = base::find_member(body, "events");
  if (!consent || !consent->is_boolean() || !list || !list->is_array())
    return json_answer(400, {{"error", "invalid_body"}});
  return json_answer(200, {{"accepted", list->size()}});
}

Answer usage_totals(DevPlane& plane, const Request&) {
  std::vector<DeviceEvent> events;
  {
    std::lock_guard lock(plane.state_mutex());
    if (const base::Json* kept = base::find_member(plane.state(), "usage_events"); kept && kept->is_array())
      for (const base::Json& k : *kept) events.push_back({k.at("device").get<std::string>(), k.at("event")});
  }
  const base::Json& rule = usage_counting_rule();
  return json_answer(200, {{"hourly", hourly_totals(events, rule)}, {"requests", request_totals(events, rule)}});
}

void install(DevPlane& plane) {
  plane.route("GET", "/dev/usage-totals", usage_totals);
  plane.route("POST", "/v1/events", events);
  plane.route("POST", "/ingest-events", events);
  plane.route("POST", "/ingest-desktop", ingest_desktop);
}

}  // namespace

DEVPLANE_ROUTES(install);

}  // namespace devplane
