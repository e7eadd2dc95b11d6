// The device sync endpoint: "/v1/device/sync" behind the gateway and "/desktop-sync" as
// the direct function, one handler for both.
//
// A request whose bearer token is not the current access token of an enrolled device gets
// 401; a body over 524,288 bytes gets 413 {"error":"body_too_large"}; any other body is
// taken: 200 {"accepted":true,"level":<collection_level>}, the level being the device's
// own policy member, else the plane's policy (state["policy"]), else "activity" (the
// plane's default policy). Every request is recorded; scripted answers (403, 413, 422,
// 5xx, delays, dropped connections) come first, as on every route.
#include <string>

#include "tools/devplane/devplane.h"

namespace devplane {
namespace {

constexpr std::size_t kMaxSyncBodyBytes = 524'288;

// The device whose current access token the request carries (caller holds the state
// mutex); null when none.
const base::Json* device_of(base::Json& state, const Request& r) {
  const std::string auth = r.header("authorization");
  if (auth.size() <= 7 || auth.compare(0, 7, "Bearer ") != 0) return nullptr;
  const std::string token = auth.substr(7);
  const base::Json* devices = base::find_member(state, "devices");
  if (!devices || !devices->is_object()) return nullptr;
  for (const auto& [id, device] : devices->items()) {
    const std::string* current = base::find_string(device, "access_token");
    if (current && *current == token) return &device;
  }
  return nullptr;
}

std::string level_for(const base::Json& state, const base::Json& device) {
  if (const base::Json* own = base::find_member(device, "policy"))
    if (const std::string* level = base::find_string(*own, "collection_level")) return *level;
  if (const base::Json* policy = base::find_member(state, "policy"))
    if (const std::string* level = base::find_string(*policy, "collection_level")) return *level;
  return "activity";
}

Answer sync(DevPlane& plane, const Request& r) {
  std::lock_guard lock(plane.state_mutex());
  base::Json& state = plane.state();
  const base::Json* device = device_of(state, r);
  if (!device) return json_answer(401, {{"error", "unauthorized"}});
  if (r.body.size() > kMaxSyncBodyBytes) return json_answer(413, {{"error", "body_too_large"}});
  return json_answer(200, {{"accepted", true}, {"level", level_for(state, *device)}});
}

void install(DevPlane& plane) {
  plane.route("POST", "/v1/device/sync", sync);
  plane.route("POST", "/desktop-sync", sync);
}

}  // namespace

DEVPLANE_ROUTES(install);

}  // namespace devplane
