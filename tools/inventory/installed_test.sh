#!/usr/bin/env bash
# Whole-program checks of `tarvik-inventory installed-apps` on this Debian machine: the
# dpkg packages, and desktop entries from fixture folders (a user entry overriding the
# system's, Hidden=true, a missing TryExec, a flatpak export).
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
trap 'rm -rf "$T"' EXIT
entry() {  # file, name, exec[, extra line]
  mkdir -p "$(dirname "$1")"
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n%s\n' "$2" "$3" "${4:-}" >"$1"
}
H="$T/home"; U="$T/user-data"; S="$T/system-data"
entry "$S/applications/fixture-editor.desktop" "Fixture System Editor" "true %F"
entry "$U/applications/fixture-editor.desktop" "Fixture User Editor" "true %F"
entry "$S/applications/fixture-hidden.desktop" "Fixture Hidden" "true"
entry "$U/applications/fixture-hidden.desktop" "Fixture Hidden" "true" "Hidden=true"
entry "$S/applications/fixture-try.desktop" "Fixture TryExec" "true" "TryExec=no-such-program-here"
entry "$H/.local/share/flatpak/exports/share/applications/org.example.Fixture.desktop" "Fixture Flatpak" \
  "env GDK_BACKEND=x11 /usr/bin/false run org.example.Fixture"
out=$(timeout 30 env HOME="$H" XDG_DATA_HOME="$U" XDG_DATA_DIRS="$S" "$P" installed-apps)
names() { python3 -c "import json,sys; print(','.join(sorted(a['name'] for a in json.load(sys.stdin) if a['name'].startswith('$1'))))"; }
check "desktop entries" "Fixture Flatpak,Fixture User Editor" "$(names Fixture <<<"$out")"
check "dpkg is listed" "dpkg" "$(names dpkg <<<"$out" | tr ',' '\n' | grep -x dpkg)"
check "a package's display name" "Debian package management system" \
  "$(python3 -c "import json,sys; print([a.get('display_name') for a in json.load(sys.stdin) if a['name']=='dpkg'][0])" <<<"$out")"
[ "$fails" -eq 0 ] || exit 1
