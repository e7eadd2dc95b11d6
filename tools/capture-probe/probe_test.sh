#!/usr/bin/env bash
# Whole-program checks of capture-probe: body records, schema words, and the two output
# files of a run against the golden files in testdata/.
set -u
P="$1"
D="$2"
fails=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
has() { case "$2" in *"$1"*) echo 1 ;; *) echo 0 ;; esac; }
T=$(mktemp -d)
chmod 755 "$T"
trap 'rm -rf "$T"' EXIT

out=$("$P" body-shape --content-type 'Application/JSON; charset=utf-8' <<< '{"usage":{"input_tokens":12},"name":"alice@example.com"}')
check "json media type" 1 "$(has '"media_type":"application/json"' "$out")"
check "json format" 1 "$(has '"format":"json"' "$out")"
check "json counter value" 1 "$(has '"input_tokens":{"type":"number","value":12}' "$out")"
check "json no value" 0 "$(has alice "$out")"
out=$(printf '\xef\xbb\xbf{"a":1}' | "$P" body-shape --content-type application/json)
check "bom no format" 0 "$(has format "$out")"
out=$(printf '{"a":1}{"a":2}' | "$P" body-shape --content-type application/json)
check "two values no format" 0 "$(has format "$out")"
out=$(printf '{"a":1}' | "$P" body-shape --content-type application/json --truncated)
check "truncated" '{"media_type":"application/json","size_bytes":7,"truncated":true}' "$out"
out=$(for i in $(seq 1 25); do printf 'event: e\ndata: {"k%s":1}\n\n' "$i"; done; printf 'data: [DONE]\n\n')
out=$(printf '%s\n' "$out" | "$P" body-shape --content-type text/event-stream)
check "sse forms" 20 "$(printf '%s' "$out" | grep -o '"count":1,"shape"' | wc -l)"
check "sse forms omitted" 1 "$(has '"forms_omitted":5' "$out")"
check "sse done" 1 "$(has '"non_json_events":1' "$out")"
out=$(printf '\x00\x00\x00\x00\x03\x08\x96\x01' | "$P" body-shape --content-type application/grpc)
check "grpc frame" 1 "$(has '"fields":{"1":{"varint":{"count":1,"value":150}}}' "$out")"
out=$(printf '\x01\x00\x00\x00\x03\x08\x96\x01' | "$P" body-shape --content-type application/grpc --message-encoding gzip)
check "grpc compressed frame" 1 "$(has '{"compressed":true,"unreadable":"encoding"}' "$out")"

check "schema word model" yes "$("$P" schema-word '._$:-' model)"
check "schema word date" yes "$("$P" schema-word '._$:-' report-v2-20240115)"
check "schema word uuid" no "$("$P" schema-word '._$:-' 123e4567-e89b-12d3-a456-426614174000)"
check "schema word email" no "$("$P" schema-word '._$:-' alice@example.com)"

mkdir "$T/run" "$T/empty" "$T/markers"
"$P" render --out "$T/run" < "$D/run.json"; rc=$?
check "render exit" 0 "$rc"
check "capture.json golden" 1 "$(cmp -s "$D/run.capture.json" "$T/run/capture.json" && echo 1 || echo 0)"
check "summary.md golden" 1 "$(cmp -s "$D/run.summary.md" "$T/run/summary.md" && echo 1 || echo 0)"
"$P" render --out "$T/empty" < "$D/empty.json"
check "empty capture.json golden" 1 "$(cmp -s "$D/empty.capture.json" "$T/empty/capture.json" && echo 1 || echo 0)"
check "empty summary.md golden" 1 "$(cmp -s "$D/empty.summary.md" "$T/empty/summary.md" && echo 1 || echo 0)"
"$P" render --out "$T/markers" < "$D/markers.json"
while read -r marker; do
  check "no marker $marker" 0 "$(cat "$T/markers/capture.json" "$T/markers/summary.md" | grep -cF -- "$marker")"
done < "$D/markers.txt"

# A stale temporary file of the same process id is removed first (exec keeps the pid).
bash -c 'touch "$1/.capture.json.$$.tmp"; exec "$2" render --out "$1" < "$3"' _ "$T/run" "$P" "$D/run.json"
check "stale temporary file removed" 0 "$(find "$T/run" -name '.*.tmp' | wc -l)"
check "capture.json rewritten" 1 "$(cmp -s "$D/run.capture.json" "$T/run/capture.json" && echo 1 || echo 0)"

# A folder the user cannot write: capture.json fails, summary.md is not attempted.
mkdir "$T/ro"
printf 'old capture' > "$T/ro/capture.json"
printf 'old summary' > "$T/ro/summary.md"
chmod 755 "$T/ro"
if [ "$(id -u)" -eq 0 ]; then
  run_as=(setpriv --reuid 65534 --regid 65534 --clear-groups)
else
  chmod 555 "$T/ro"
  run_as=()
fi
err=$("${run_as[@]}" "$P" render --out "$T/ro" < "$D/run.json" 2>&1 >/dev/null); rc=$?
check "unwritable exit" 1 "$rc"
check "unwritable message" "capture-probe: cannot write $T/ro/capture.json: permission denied (os error 13)" "$err"
check "older capture.json kept" "old capture" "$(cat "$T/ro/capture.json")"
check "older summary.md kept" "old summary" "$(cat "$T/ro/summary.md")"
chmod 755 "$T/ro"

err=$(printf 'not json' | "$P" render --out "$T/run" 2>&1 >/dev/null); rc=$?
check "bad fixture exit" 2 "$rc"
check "bad fixture one line" 1 "$(printf '%s\n' "$err" | wc -l)"
err=$(printf '{"connections":[{"outcome":"lost"}]}' | "$P" render --out "$T/run" 2>&1 >/dev/null); rc=$?
check "unknown outcome" "2 capture-probe: the fixture cannot be read: unknown outcome \"lost\"" "$rc $err"
err=$("$P" body-shape --colour < /dev/null 2>&1 >/dev/null); rc=$?
check "unknown option" "2 capture-probe: unknown option --colour" "$rc $err"
[ "$fails" -eq 0 ]
