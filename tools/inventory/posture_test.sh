#!/usr/bin/env bash
# Whole-program checks of `tarvik-inventory posture`, `device-record` and `snapshot` on
# this machine: the document the reader accepts, the identity as this machine has it, and
# the snapshot forms; as uid 65534 too when run as root.
#   posture_test.sh PROGRAM
set -u
P="$1"
fails=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
T=$(mktemp -d)
chmod 755 "$T"
trap 'rm -rf "$T"' EXIT

"$P" posture >"$T/posture.json"
check "posture exits 0" 0 $?
check "posture document" "v1 15 sections, each ok, denied or error" "$(python3 - "$T/posture.json" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
keys = ["bios", "product", "computer_system", "processor", "os", "disk", "adapters", "bitlocker",
        "secure_boot", "defender", "firewall", "mdm", "admin", "windows_update", "screen_lock"]
s = d["sources"]
ok = d["v"] == 1 and type(d["v"]) is int and all(s[k]["status"] in ("ok", "denied", "error") for k in keys)
ok = ok and all(("value" in s[k]) == (s[k]["status"] == "ok") for k in keys)
print("v1 15 sections, each ok, denied or error" if ok and len(s) == 15 else json.dumps(d))
EOF
)"

"$P" device-record >"$T/record.json"
check "device-record exits 0" 0 $?
PRIMARY=$(awk 'NR > 1 && $2 == "00000000" && $8 == "00000000" { if (b == "" || $7 + 0 < m) { b = $1; m = $7 + 0 } } END { print b }' /proc/net/route)
PRETTY=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release | sed 's/^"\(.*\)"$/\1/')
ARCH=$(uname -m)
MID=$(head -n 1 /etc/machine-id)
python3 - "$T/record.json" "$PRIMARY" "$PRETTY" "$ARCH" "$MID" >"$T/facts" <<'EOF'
import json, os, sys
r = json.load(open(sys.argv[1]))
primary, pretty, arch, mid = sys.argv[2:6]
i = r["identity"]
print("platform", i["platform"])
print("cpu_arch", i["cpu_arch"] == {"x86_64": "x86_64", "aarch64": "arm64"}.get(arch, "?"))
if not os.path.exists("/sys/class/dmi/id/product_uuid"):
    u = mid
    print("uuid", i["hardware_uuid"] == "-".join([u[0:8], u[8:12], u[12:16], u[16:20], u[20:32]]))
else:
    print("uuid", True)
prim = [x["name"] for x in i["interfaces"] if x["is_primary"]]
print("primary", prim == ([primary] if primary else []))
print("os_name", r["state"]["os_name"] == pretty)
print("posture keys", len(r["security_posture"]))
print("record keys", ",".join(r))
EOF
check "platform" "platform linux" "$(grep '^platform ' "$T/facts")"
check "cpu_arch" "cpu_arch True" "$(grep '^cpu_arch ' "$T/facts")"
check "hardware_uuid" "uuid True" "$(grep '^uuid ' "$T/facts")"
check "primary interface" "primary True" "$(grep '^primary ' "$T/facts")"
check "os_name" "os_name True" "$(grep '^os_name ' "$T/facts")"
check "eleven posture keys" "posture keys 11" "$(grep '^posture keys ' "$T/facts")"
check "record sections" "record keys identity,state,security_posture" "$(grep '^record keys ' "$T/facts")"

check "unenrolled snapshot" '{"schema":1,"org_attested":true,"collection_level":"off"}' "$("$P" snapshot --level usage --unenrolled)"
check "snapshot at off" "off identity,state" "$("$P" snapshot --level off --mode warn | python3 -c '
import json, sys
d = json.load(sys.stdin)
print(d["collection_level"], ",".join(k for k in d if k not in ("schema", "org_attested", "collection_level")))')"
check "snapshot at apps, posture blocked" \
  "warn True hash status apps inventory identity state browser_profiles browser_extensions ide_extensions" \
  "$("$P" snapshot --level apps --mode warn --blocked security_posture,x | python3 -c '
import json, sys
d = json.load(sys.stdin)
names = {"snapshot_hash": "hash"}
print(d["status"]["mode"], d["state"]["level_effective"] == "apps",
      " ".join(names.get(k, k) for k in d if k not in ("schema", "org_attested", "collection_level")))')"
check "snapshot at apps, inventory blocked" "hash status apps inventory identity state security_posture" \
  "$("$P" snapshot --level apps --mode strict --blocked ai_inventory | python3 -c '
import json, sys
d = json.load(sys.stdin)
names = {"snapshot_hash": "hash"}
print(" ".join(names.get(k, k) for k in d if k not in ("schema", "org_attested", "collection_level")))')"
"$P" snapshot --level nope >/dev/null 2>"$T/err"
check "unknown level: exit 2" 2 $?
check "unknown level: usage line" 1 "$(grep -c '^usage: tarvik-inventory snapshot ' "$T/err")"

if [ "$(id -u)" = 0 ]; then
  cp "$P" "$T/tool" && chmod 755 "$T/tool"
  setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$T" "$T/tool" posture >"$T/other.json"
  check "posture as uid 65534 exits 0" 0 $?
  # Nothing this user may not read is reported as read: a section is ok only from a source
  # that user can read (DMI serial and UUID are root-only; the machine id stands in).
  check "no refused source is ok" "fine" "$(python3 - "$T/other.json" <<'EOF'
import json, os, sys
s = json.load(open(sys.argv[1]))["sources"]
bad = []
for k, f in (("bios", "/sys/class/dmi/id/product_serial"), ("product", "/sys/class/dmi/id/product_uuid")):
    if s[k]["status"] == "ok" and os.path.exists(f) and not os.access(f, os.R_OK) and s[k]["value"].get("source") != "machine-id":
        bad.append(k)
if s["admin"]["status"] == "ok" and s["admin"]["value"]["is_admin"]:
    bad.append("admin")
print("fine" if not bad else " ".join(bad))
EOF
)"
fi

[ "$fails" -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
echo "all posture checks passed"
