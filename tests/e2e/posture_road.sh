#!/usr/bin/env bash
# The device record and the status answers, end to end: the agent through the development
# harness against devplane (monitoring policy at level "usage").
#
#   posture_road.sh <build folder>
#
# Unenrolled, get_sync_status answers the unenrolled record. After enroll: the recorded
# enrollment request carries this machine's hardware identity (serial number and hardware
# UUID, the machine id where DMI cannot be read); get_status answers enrolled-synced in
# mode monitor with consent granted; a sync on request posts a snapshot with the identity,
# the OS state, the eleven posture facts and a snapshot_hash that is the SHA-256 of the
# canonical text of its hashed sections; get_sync_status shows the policy's level and flags
# and the sync; get_platform_capabilities shows device_posture as the probe's status; the
# posture document is the one the reference shell script gives on this machine.
# Exits non-zero when a check fails; KEEP_WORK=1 keeps the work folder.
set -uo pipefail
build="$(cd "${1:?usage: posture_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
work="$(mktemp -d /tmp/tarvik-posture-road-XXXXXX)"
pids=()
cleanup() {
  exec 9>&- 2>/dev/null
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "posture road: $*" >&2; exit 1; }
answer_of() { local a="$1"; echo "${a#* ok }"; }

road_user
road_devplane usage
pids+=("$devplane_pid")
road_harness
pids+=("$agent_pid")

unenrolled=$(road_command get_sync_status '{}')
python3 - "$(answer_of "$unenrolled")" <<'PY' || fail "unenrolled get_sync_status answered: $unenrolled"
import json, sys
assert json.loads(sys.argv[1]) == {"enrolled": False, "level": "off", "enforced": False,
                                   "private_use_allowed": False, "last_ok_at": None, "last_error": None}
PY
echo "unenrolled: $unenrolled"

road_enroll
status=$(road_command get_status '{}')
python3 - "$(answer_of "$status")" <<'PY' || fail "get_status after enroll answered: $status"
import json, sys
s = json.loads(sys.argv[1])
assert s["enrollment"] == {"state": "enrolled-synced", "mode": "monitor"}, s
assert s["consent"] == "granted", s
PY
echo "enrolled: $status"

python3 - "$work/rec" <<'PY' || fail "the enrollment request does not carry the hardware identity"
import json, os, sys
rec = sys.argv[1]
bodies = [json.load(open(os.path.join(rec, n))) for n in sorted(os.listdir(rec)) if n.endswith("POST_desktop_enrollment.json")]
body = bodies[0]["body"]
assert body.get("serial_number") and body.get("hardware_uuid"), sorted(body)
assert body["platform"] == "linux", body["platform"]
if not os.access("/sys/class/dmi/id/product_uuid", os.R_OK):
    m = open("/etc/machine-id").read().strip()
    assert body["hardware_uuid"] == "-".join([m[0:8], m[8:12], m[12:16], m[16:20], m[20:32]]), body["hardware_uuid"]
    assert body["serial_number"] == m, body["serial_number"]
print("enrollment request: hardware_uuid", body["hardware_uuid"], "serial_number", body["serial_number"])
PY

answer=$(road_command reset_sync_state '{}')
[ "$answer" = "reset_sync_state ok null" ] || fail "reset_sync_state answered: $answer"
# Waits last while the process that brings what they wait for runs; the test's own time
# limit bounds one that never comes.
while kill -0 "$agent_pid" 2>/dev/null; do compgen -G "$work/rec/*POST_desktop_sync*" > /dev/null && break; sleep 0.1; done
compgen -G "$work/rec/*POST_desktop_sync*" > /dev/null || fail "no POST /desktop-sync after reset_sync_state"

"$build/tools/inventory/tarvik-inventory" posture > "$work/posture.json" || fail "tarvik-inventory posture failed"
# The agent reads the posture itself; the reference shell script it replaced gives the same
# document on this machine.
python3 - "$(dirname "$0")/../../platform/linux/posture_script.cpp" > "$work/posture-script.sh" <<'PY' ||
import sys
text = open(sys.argv[1]).read()
sys.stdout.write(text.split('R"SH(', 1)[1].split(')SH"', 1)[0])
PY
  fail "cannot read the reference posture script"
env -i LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/sh -c "$(cat "$work/posture-script.sh")" tarvik-posture "" \
  "$HOME" "${XDG_CURRENT_DESKTOP:-}" > "$work/posture-script.json" </dev/null 2>/dev/null ||
  fail "the reference posture script failed"
cmp -s "$work/posture.json" "$work/posture-script.json" ||
  fail "the posture document differs from the reference script's: $(cat "$work/posture.json") / $(cat "$work/posture-script.json")"
python3 - "$work/rec" "$work/posture.json" <<'PY' || fail "the snapshot is not as expected"
import hashlib, json, os, sys
rec = sys.argv[1]
name = [n for n in sorted(os.listdir(rec)) if "POST_desktop_sync" in n][0]
body = json.load(open(os.path.join(rec, name)))["body"]
assert body["schema"] == 1 and body["org_attested"] is True and body["collection_level"] == "usage", body
i, st, p = body["identity"], body["state"], body["security_posture"]
assert i["platform"] == "linux" and i["serial_number"] and i["hardware_uuid"], i
pretty = [l.split("=", 1)[1].strip().strip('"') for l in open("/etc/os-release") if l.startswith("PRETTY_NAME=")][0]
assert st["os_name"] == pretty and st["level_effective"] == "usage", st
assert "uptime_s" not in st and "boot_time" not in st, st
assert len(p) == 11, p
for k in ("agent_installations", "mcp_servers", "plugins", "skills", "hooks", "local_models", "browser_profiles",
          "browser_extensions", "ide_extensions", "accounts", "external_accounts"):
    assert isinstance(body.get(k), list), k
assert body["status"]["enrollment_state"] == "enrolled-synced" and body["status"]["mode"] == "monitor", body["status"]
hashed = {k: body[k] for k in ("status", "apps", "inventory", "accounts") if k in body}
canonical = json.dumps(hashed, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
assert body["snapshot_hash"] == hashlib.sha256(canonical.encode()).hexdigest(), "snapshot_hash"
doc = json.load(open(sys.argv[2]))["sources"]
security = ["bitlocker", "secure_boot", "defender", "firewall", "mdm", "admin", "windows_update"]
states = [doc[k]["status"] for k in security]
level = "permission_denied" if "denied" in states else "degraded" if "error" in states else "available"
open(os.path.join(rec, "..", "posture-level"), "w").write(level)
print("snapshot: identity, state, posture and", sorted(k for k in body if k in hashed), "under a matching hash")
PY
level=$(cat "$work/posture-level")
caps=$(road_command get_platform_capabilities '{}')
python3 - "$(answer_of "$caps")" "$level" <<'PY' || fail "device_posture is not the probe's status: $caps"
import json, sys
caps = json.loads(sys.argv[1])
assert [c["sensor"] for c in caps][-1] == "device_posture" and len(caps) == 8, caps
assert caps[-1]["status"] == sys.argv[2], (caps[-1], sys.argv[2])
PY
echo "device_posture: $level"

synced=$(road_command get_sync_status '{}')
python3 - "$(answer_of "$synced")" <<'PY' || fail "get_sync_status after the sync answered: $synced"
import json, sys
s = json.loads(sys.argv[1])
assert s["enrolled"] is True and s["level"] == "usage", s
assert s["enforced"] is True and s["private_use_allowed"] is False, s
assert isinstance(s["last_ok_at"], int) and s["last_error"] is None, s
PY
echo "synced: $synced"
echo "posture road check passed"
