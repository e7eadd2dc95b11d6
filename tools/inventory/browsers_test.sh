#!/usr/bin/env bash
# Whole-program checks of `tarvik-inventory browsers`: a fixture Chrome profile folder, and
# a real profile that Debian's chromium writes when it runs headless with an unpacked
# extension.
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
chromium_pid=""
trap '[ -n "$chromium_pid" ] && kill -9 -- -"$chromium_pid" 2>/dev/null; rm -rf "$T"' EXIT
run() {  # home: the tool with only HOME set among the folders it reads
  timeout 20 env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$1" "$P" browsers
}
field() {  # python expression over the document `d` on standard input
  python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"
}

H="$T/fixture"
C="$H/.config/google-chrome"
mkdir -p "$C/Default" "$C/Profile 1" "$C/Guest Profile" "$C/System Profile"
printf '%s' '{"profile":{"name":"Work"},"account_info":[{"gaia":"109876543210","email":"someone@example.com"}]}' >"$C/Default/Preferences"
printf '%s' '{"profile":{"name":"someone@example.com"}}' >"$C/Profile 1/Preferences"
printf '%s' '{"profile":{"name":"Guest"}}' >"$C/Guest Profile/Preferences"
printf '%s' '{"profile":{"name":"System"}}' >"$C/System Profile/Preferences"
out=$(run "$H")
check "two profile rows" "Default,Profile 1" "$(field '",".join(p["profile_dir"] for p in d["browser_profiles"])' <<<"$out")"
check "the e-mail name is dropped" "Work,None" "$(field '",".join(str(p.get("profile_name")) for p in d["browser_profiles"])' <<<"$out")"
check "gaia gives a key" "True" "$(field 'len(d["browser_profiles"][0].get("signed_in_account_hash",""))==64' <<<"$out")"
check "no address in the output" 0 "$(grep -c 'someone@example.com' <<<"$out")"
salt="$H/.local/share/ai.welvi.tarvik-desktop/account-salt"
check "the salt is owner-only" "600" "$(stat -c %a "$salt")"

# A real profile of Debian's chromium with an unpacked extension (no manifest in the
# profile's settings: the reader takes it from the extension's folder).
if ! command -v chromium >/dev/null; then
  echo "FAIL chromium is not installed (scripts/install-deps.sh installs it)"; exit 1
fi
H="$T/real"; E="$T/ext"
mkdir -p "$H" "$E" "$T/tmp"
printf '%s' '{"manifest_version":3,"name":"Fixture Prompt Helper","version":"1.4.2","permissions":["storage"],"host_permissions":["https://claude.ai/*"]}' >"$E/manifest.json"
# Its singleton socket goes below $T, which the trap removes: a killed browser cannot.
setsid env HOME="$H" TMPDIR="$T/tmp" chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir="$H/.config/chromium" \
  --load-extension="$E" --disable-extensions-except="$E" about:blank >"$T/chromium.log" 2>&1 &
chromium_pid=$!
for _ in $(seq 600); do
  grep -qs '"location":8' "$H/.config/chromium/Default/Preferences" && break
  sleep 0.1
done
kill -9 -- -"$chromium_pid" 2>/dev/null; wait "$chromium_pid" 2>/dev/null; chromium_pid=""
out=$(run "$H")
row=$(field 'json.dumps([e for e in d["browser_extensions"] if e["browser"]=="chromium" and e["name"]=="Fixture Prompt Helper"])' <<<"$out")
check "the unpacked extension is listed" 1 "$(field 'len(d)' <<<"$row")"
check "its version, install type and state" "1.4.2 development True True" \
  "$(field '" ".join(str(x) for x in (d[0]["version"], d[0]["install_type"], d[0]["enabled"], d[0]["ai_related"]))' <<<"$row" 2>/dev/null)"
check "a chromium profile row" "True" "$(field 'any(p["browser"]=="chromium" and p["profile_dir"]=="Default" for p in d["browser_profiles"])' <<<"$out")"

[ "$fails" -eq 0 ] || exit 1
