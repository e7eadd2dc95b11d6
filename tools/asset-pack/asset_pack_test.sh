#!/usr/bin/env bash
# The packer as the build runs it: what it refuses, and outputs rewritten only on change.
set -u
P="$1"
SRC="$2"
fails=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
KEY=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEQ0RjUyNTY0NTRFNDU1NApSV1JVUlU1RlZsSlBUUUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=
ctx() { "$P" context --config "$1" --out "$T/out.json" --image-hosts "a.example b.example c.example" \
  --feed-url https://d.example/windows/latest.json --pubkey "$2" 2>"$T/err"; echo $?; }

check "the repository configuration" 0 "$(ctx "$SRC/app/ui/context/config.json" "$KEY")"
check "placeholders filled" 0 "$(grep -c '@[A-Z_]*@' "$T/out.json")"
check "a key of another form" 1 "$(ctx "$SRC/app/ui/context/config.json" "${KEY%?}")"
sed 's/"version": "0.1.129"/"version": "0.1"/' "$SRC/app/ui/context/config.json" >"$T/badver.json"
check "a version that is no semantic version" 1 "$(ctx "$T/badver.json" "$KEY")"
grep -q "not a semantic version" "$T/err" && echo "ok   its message" || { echo "FAIL its message"; cat "$T/err"; fails=$((fails + 1)); }
check "bad arguments" 2 "$("$P" context --config 2>/dev/null; echo $?)"

mkdir -p "$T/dist/assets"
printf '<html><head><script>boot()</script><style>p{}</style></head></html>' >"$T/dist/index.html"
printf 'x' >"$T/dist/assets/a.js"
printf 'x' >"$T/dist/assets/b.js"
pack() { "$P" assets --dist "$1" --out-cpp "$T/idx.cpp" --out-blob "$T/blob" 2>"$T/err"; echo $?; }
check "pack" 0 "$(pack "$T/dist")"
check "identical files stored once" 2 "$(grep -c '^    {[0-9]*u, ' "$T/idx.cpp")"
grep -q "HashKind::script, \"'sha256-" "$T/idx.cpp" && grep -q "HashKind::style, \"'sha256-" "$T/idx.cpp" \
  && echo "ok   inline script and style hashed" || { echo "FAIL hashes"; fails=$((fails + 1)); }
before=$(stat -c %Y.%N "$T/idx.cpp" 2>/dev/null; stat -c %y "$T/idx.cpp")
sleep 1.1
pack "$T/dist" >/dev/null
check "unchanged outputs are not rewritten" "$before" "$(stat -c %Y.%N "$T/idx.cpp" 2>/dev/null; stat -c %y "$T/idx.cpp")"
ln -s "$T/dist/assets/a.js" "$T/dist/assets/link.js"
check "a symbolic link is refused" 1 "$(pack "$T/dist")"
rm "$T/dist/assets/link.js" "$T/dist/index.html"
check "no index.html" 1 "$(pack "$T/dist")"
[ $fails -eq 0 ] && echo "all ok" || echo "$fails failure(s)"
exit $fails
