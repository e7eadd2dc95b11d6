#!/usr/bin/env bash
# The web harness as a browser meets it: pages and assets with the program's headers, and
# the bridge only with the token, the harness's Host and its own origin.
set -u
H="$1"
fails=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
has() {  # name, needle, haystack
  case "$3" in *"$2"*) echo "ok   $1" ;; *) echo "FAIL $1: no '$2' in:"; echo "$3"; fails=$((fails + 1)) ;; esac
}
lacks() {
  case "$3" in *"$2"*) echo "FAIL $1: '$2' in:"; echo "$3"; fails=$((fails + 1)) ;; *) echo "ok   $1" ;; esac
}
T=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
mkdir -p "$T/home" "$T/run"
chmod 700 "$T/run"
# A runtime folder of its own: the instance lock of agents other tests run lies in the shared one.
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME XDG_RUNTIME_DIR="$T/run" HOME="$T/home" TARVIK_HEADLESS=1 \
  "$H" --port 0 >"$T/out" 2>"$T/err" &
pid=$!
for _ in $(seq 1 200); do [ -s "$T/out" ] && break; sleep 0.05; done
first=$(head -n 1 "$T/out")
case "$first" in
  http://127.0.0.1:*/\#token=*) echo "ok   first line" ;;
  *) echo "FAIL first line: '$first'"; cat "$T/err"; kill -9 "$pid" 2>/dev/null; pid=; exit 1 ;;
esac
origin=${first%%/#token=*}
token=${first##*#token=}
check "token form" 64 "$(printf '%s' "$token" | tr -cd '0-9a-f' | wc -c)"

page=$(curl -si "$origin/")
has "page status" "HTTP/1.1 200" "$page"
has "page type" "Content-Type: text/html" "$page"
csp=$(printf '%s' "$page" | tr -d '\r' | grep -i '^Content-Security-Policy:')
has "csp default-src" "default-src 'self'" "$csp"
has "csp img-src" "img-src 'self' data:" "$csp"
has "csp script-src" "script-src 'self'" "$csp"
has "bridge script in the page" '<script src="/__bridge/bridge.js"></script>' "$page"
# The packed front end's own names (hashed script, first font of its style sheet).
script_path=$(printf '%s' "$page" | grep -o '/assets/index-[A-Za-z0-9_-]*\.js' | head -n 1)
style_path=$(printf '%s' "$page" | grep -o '/assets/index-[A-Za-z0-9_-]*\.css' | head -n 1)
font_path=$(curl -s "$origin$style_path" | grep -o '/fonts/[A-Za-z0-9_./-]*\.woff2' | head -n 1)
[ -n "$script_path" ] || { echo "FAIL no script in the page"; fails=$((fails + 1)); }
[ -n "$font_path" ] || { echo "FAIL no font in the style sheet"; fails=$((fails + 1)); }
script=$(curl -si "$origin$script_path" | tr -d '\r')
has "script type" "Content-Type: text/javascript" "$script"
lacks "script: no csp" "Content-Security-Policy" "$script"
missing=$(curl -si "$origin/assets/missing.js" | tr -d '\r')
has "missing script falls back to the page" '<div id="root">' "$missing"
has "missing script keeps its type" "Content-Type: text/javascript" "$missing"
has "woff2 typed from its content" "Content-Type: font/woff2" "$(curl -si "$origin$font_path" | tr -d '\000')"
check "other Host refused" 403 "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: example.com' "$origin/")"

message() { curl -s -o "$T/body" -w '%{http_code}' -X POST "$origin/__bridge/message" "$@"; }
check "a message without the token" 403 "$(message -d '{"cmd":"get_advanced","args":{}}')"
# The token with its last digit changed (a token that ends in 0 gets a 1).
case "$token" in *0) wrong="${token%?}1" ;; *) wrong="${token%?}0" ;; esac
check "a message with a wrong token" 403 "$(message -H "X-Tarvik-Token: $wrong" -d '{"cmd":"get_advanced","args":{}}')"
check "a message from another origin" 403 \
  "$(message -H "X-Tarvik-Token: $token" -H 'Origin: http://evil.example' -d '{"cmd":"get_advanced","args":{}}')"
check "a message with the token" 200 \
  "$(message -H "X-Tarvik-Token: $token" -H "Origin: $origin" -d '{"cmd":"get_advanced","args":{}}')"
has "get_advanced answered" '{"ok":true,"value":{' "$(cat "$T/body")"
has "get_advanced version" '"version":"0.1.129"' "$(cat "$T/body")"
check "a failing command" 200 "$(message -H "X-Tarvik-Token: $token" -d '{"cmd":"set_log_level","args":{"level":"loud"}}')"
check "its error value" '{"error":"invalid_value","ok":false}' "$(cat "$T/body")"
check "not a command" '{"error":"the message is not a command","ok":false}' \
  "$(message -H "X-Tarvik-Token: $token" -d '{"event":"x"}' > /dev/null; cat "$T/body")"
bridge=$(curl -s "$origin/__bridge/bridge.js")
has "the bridge is the host script" 'Object.defineProperty(window, contract.global' "$bridge"
has "with the contract" '"global": "__TARVIK_BRIDGE__"' "$bridge"
has "and the version" ', "0.1.129"));' "$bridge"

# Events: an emitted event reaches the next poll, and only events after the first poll.
poll() { curl -s -H "X-Tarvik-Token: $token" "$origin/__bridge/poll$1"; }
first_poll=$(poll "")
next=$(printf '%s' "$first_poll" | sed -n 's/.*"next":\([0-9]*\).*/\1/p')
check "first poll: nothing yet" '"events":[]' "$(printf '%s' "$first_poll" | grep -o '"events":\[\]')"
check "emit" 200 "$(message -H "X-Tarvik-Token: $token" \
  -d '{"cmd":"__emit","args":{"event":"tarvik://theme-pref","payload":{"pref":"dark"}}}')"
check "emit answered" '{"ok":true,"value":null}' "$(cat "$T/body")"
has "event delivered" '"events":[{"event":"tarvik://theme-pref","payload":{"pref":"dark"}}]' "$(poll "?since=$next")"
check "poll without the token" 403 "$(curl -s -o /dev/null -w '%{http_code}' "$origin/__bridge/poll")"
check "poll with a bad since" 400 "$(curl -s -o /dev/null -w '%{http_code}' -H "X-Tarvik-Token: $token" "$origin/__bridge/poll?since=x")"

kill -TERM "$pid"
wait "$pid"; rc=$?
pid=
check "SIGTERM ends the harness" 0 "$rc"
[ $fails -eq 0 ] && echo "all ok" || echo "$fails failure(s)"
exit $fails
