// The events endpoint ("/v1/events" behind the gateway, "/ingest-events" as the direct
// function) and the legacy ingest function ("/ingest-desktop").
//
// Both answer like the control plane: a request without a bearer token gets 401, a body
// that is not a batch gets 400, and a batch is taken whole. Events are counted as accepted
// the first time their event id and revision arrive and as duplicates afterwards; an entry
// that is not an envelope object with a text `event_id` is rejected with "schema_invalid".
// When the state holds a text `collection_level`, the answer carries it as `level`. Tests
// script other answers (rejections, throttling, failures, delays) with push_answer.
#include <string>

#include "tools/devplane/devplane.h"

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

void install(DevPlane& plane) {
  plane.route("POST", "/v1/events", events);
  plane.route("POST", "/ingest-events", events);
  plane.route("POST", "/ingest-desktop", ingest_desktop);
}

}  // namespace

DEVPLANE_ROUTES(install);

}  // namespace devplane
