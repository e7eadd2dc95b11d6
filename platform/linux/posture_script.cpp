// The posture probe script. It runs under any POSIX sh (tested under dash) with
// LC_ALL=C and a fixed PATH, reads the machine's files below the root given as its first
// argument ("" for the machine itself) and the home folder given as its second, takes the
// session's desktop names (XDG_CURRENT_DESKTOP) as its third, and prints one compact JSON
// document {"v":1,"sources":{...}}.
//
// Each section runs in a subshell of its own and prints its whole object; a section that
// prints nothing is "error". A read or a tool that was refused (EACCES, EPERM, "need to be
// root") makes its section "denied"; a missing source is "error" unless the section says
// what its absence means.
#include "platform/posture.h"

namespace platform::posture {

const std::string_view kProbeScript = R"SH(R=${1:-}
H=${2:-${HOME:-}}
D=${3:-}

# refused TEXT: whether TEXT is a refusal (EACCES, EPERM or a tool that needs root).
refused() {
  case $1 in
    *"ermission denied"*|*"ot permitted"*|*"eed to be root"*|*"must be root"*|*EACCES*|*EPERM*) return 0 ;;
  esac
  return 1
}

# js TEXT: TEXT as a JSON string (control characters dropped, invalid UTF-8 dropped).
js() {
  _s=$(printf '%s' "$1" | tr -d '\000-\010\012-\037' | { iconv -f UTF-8 -t UTF-8 -c 2>/dev/null || cat; } |
    sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/	/\\t/g')
  printf '"%s"' "$_s"
}
# num TEXT: TEXT when it is a decimal integer, else null.
num() { case $1 in ''|*[!0-9]*) printf null ;; *) printf '%s' "$1" ;; esac; }
# rd FILE: its first line (NUL bytes dropped); status 0 read, 1 missing or failed, 2 refused.
rd() {
  [ -e "$1" ] || return 1
  _e=$(head -c 0 -- "$1" 2>&1) || {
    refused "$_e" && return 2
    return 1
  }
  head -n 1 -- "$1" 2>/dev/null | tr -d '\000'
}
# tool CMD...: runs CMD (5 s at most, in the probe's own process group) with its output in
# $OUT; 0 ran, 1 missing or failed, 2 refused.
tool() {
  command -v "$1" >/dev/null 2>&1 || { OUT=; return 1; }
  if command -v timeout >/dev/null 2>&1; then
    OUT=$(timeout --foreground -k 1 5 "$@" 2>&1)
  else
    OUT=$("$@" 2>&1)
  fi
  _rc=$?
  refused "$OUT" && return 2
  return $_rc
}
ok() { printf '{"status":"ok","value":%s}' "$1"; }
st() { printf '{"status":"%s"}' "$1"; }
# fail CODE: the section status of a failed read.
fail() { if [ "$1" = 2 ]; then st denied; else st error; fi; }
mid() { rd "$R/etc/machine-id"; }

s_bios() {
  v=$(rd "$R/sys/class/dmi/id/product_serial"); c=$?
  [ $c = 0 ] && [ -n "$v" ] && { ok "{\"serial_number\":$(js "$v")}"; return; }
  v2=$(rd "$R/proc/device-tree/serial-number"); c2=$?
  [ $c2 = 0 ] && [ -n "$v2" ] && { ok "{\"serial_number\":$(js "$v2")}"; return; }
  m=$(mid); cm=$?
  [ $cm = 0 ] && [ -n "$m" ] && { ok "{\"serial_number\":$(js "$m"),\"source\":\"machine-id\"}"; return; }
  if [ $c = 2 ] || [ $c2 = 2 ] || [ $cm = 2 ]; then st denied; else st error; fi
}

s_product() {
  v=$(rd "$R/sys/class/dmi/id/product_uuid"); c=$?
  [ $c = 0 ] && [ -n "$v" ] && { ok "{\"uuid\":$(js "$v")}"; return; }
  m=$(mid); cm=$?
  case $m in
    ????????????????????????????????)
      u=$(printf '%s' "$m" | sed 's/^\(........\)\(....\)\(....\)\(....\)\(............\)$/\1-\2-\3-\4-\5/')
      ok "{\"uuid\":$(js "$u"),\"source\":\"machine-id\"}"; return ;;
  esac
  if [ $c = 2 ] || [ $cm = 2 ]; then st denied; else st error; fi
}

s_computer_system() {
  h=$(rd "$R/proc/sys/kernel/hostname") || { fail $?; return; }
  vendor=$(rd "$R/sys/class/dmi/id/sys_vendor")
  model=$(rd "$R/sys/class/dmi/id/product_name")
  [ -n "$model" ] || model=$(rd "$R/proc/device-tree/model")
  [ -n "$model" ] || model=unknown
  [ -r "$R/proc/meminfo" ] || { st error; return; }
  kb=$(awk '$1 == "MemTotal:" { print $2; exit }' "$R/proc/meminfo" 2>/dev/null)
  case $kb in ''|*[!0-9]*) mem=null ;; *) mem=$((kb * 1024)) ;; esac
  ok "{\"dns_host_name\":$(js "$h"),\"name\":$(js "$h"),\"manufacturer\":$(js "$vendor"),\"model\":$(js "$model"),\"total_physical_memory\":$mem}"
}

s_processor() {
  f="$R/proc/cpuinfo"
  [ -r "$f" ] || { st error; return; }
  name=$(awk -F': *' '$1 ~ /^model name/ { print $2; exit }' "$f")
  cores=$(awk -F': *' '
    $1 ~ /^processor/ { n++ }
    $1 ~ /^physical id/ { p = $2 }
    $1 ~ /^core id/ { if (!((p "/" $2) in seen)) { seen[p "/" $2] = 1; c++ } }
    END { print (c > 0 ? c : n) }' "$f")
  if tool uname -m; then m=$OUT; else m=; fi
  case $m in
    x86_64|amd64) a=9 ;;
    aarch64|arm64) a=12 ;;
    i?86) a=0 ;;
    arm*) a=5 ;;
    *) a=null ;;
  esac
  ok "{\"name\":$(js "$name"),\"cores\":$(num "$cores"),\"architecture\":$a}"
}

s_os() {
  f="$R/etc/os-release"
  [ -e "$f" ] || f="$R/usr/lib/os-release"
  [ -r "$f" ] || { st error; return; }
  val() { sed -n "s/^$1=//p" "$f" | head -n 1 | sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'\$/\1/"; }
  pretty=$(val PRETTY_NAME)
  ver=$(val VERSION_ID)
  [ -n "$ver" ] || ver=$(val BUILD_ID)
  kernel=$(rd "$R/proc/sys/kernel/osrelease")
  boot=$(awk '$1 == "btime" { print $2; exit }' "$R/proc/stat" 2>/dev/null)
  ok "{\"caption\":$(js "$pretty"),\"version\":$(js "$ver"),\"current_build\":$(js "$kernel"),\"last_boot_unix\":$(num "$boot")}"
}

s_disk() {
  [ -d "$R/sys/block" ] || { st error; return; }
  sizes=
  for d in "$R"/sys/block/*; do
    [ -e "$d/device" ] || continue
    [ "$(rd "$d/removable")" = 0 ] || continue
    n=$(rd "$d/size")
    case $n in ''|*[!0-9]*) continue ;; esac
    sizes="$sizes${sizes:+,}$((n * 512))"
  done
  ok "{\"sizes\":[$sizes]}"
}

s_adapters() {
  [ -d "$R/sys/class/net" ] || { st error; return; }
  primary=$(awk 'NR > 1 && $2 == "00000000" && $8 == "00000000" {
      if (best == "" || $7 + 0 < m) { best = $1; m = $7 + 0 } }
    END { print best }' "$R/proc/net/route" 2>/dev/null)
  list=
  for n in "$R"/sys/class/net/*; do
    [ -e "$n/device" ] || continue
    name=${n##*/}
    if [ -e "$n/wireless" ] || [ -e "$n/phy80211" ]; then
      media="Native 802.11"
    elif [ "$(rd "$n/type")" = 1 ]; then
      media="802.3"
    else
      media=
    fi
    mac=$(rd "$n/address")
    p=false
    [ "$name" = "$primary" ] && p=true
    list="$list${list:+,}{\"name\":$(js "$name"),\"media\":$(js "$media"),\"mac\":$(js "$mac"),\"primary\":$p}"
  done
  ok "{\"adapters\":[$list]}"
}

# crypt_below DEV: whether the block device M:m is, or sits on, a dm-crypt device.
crypt_below() {
  b="$R/sys/dev/block/$1"
  case $(rd "$b/dm/uuid") in CRYPT-*) return 0 ;; esac
  for s in "$b"/slaves/*; do
    [ -e "$s" ] || continue
    d=$(rd "$s/dev") || continue
    crypt_below "$d" && return 0
  done
  return 1
}

s_bitlocker() {
  line=$(awk '$5 == "/" { print $3, $(NF - 1) }' "$R/proc/self/mountinfo" 2>/dev/null | tail -n 1)
  [ -n "$line" ] || { st error; return; }
  dev=${line%% *}
  src=${line#* }
  case $dev in
    0:*)
      case $src in /dev/*) ;; *) st error; return ;; esac
      tool lsblk -n -s -o TYPE "$src"; c=$?
      [ $c = 0 ] || { fail $c; return; }
      case $OUT in *crypt*) ok '{"protection_status":1}' ;; *) ok '{"protection_status":0}' ;; esac
      return ;;
  esac
  [ -e "$R/sys/dev/block/$dev" ] || { st error; return; }
  if crypt_below "$dev"; then ok '{"protection_status":1}'; else ok '{"protection_status":0}'; fi
}

s_secure_boot() {
  [ -d "$R/sys/firmware/efi" ] || { ok '{"enabled":false}'; return; }
  f="$R/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c"
  if [ -e "$f" ]; then
    _e=$(head -c 0 -- "$f" 2>&1) || { if refused "$_e"; then st denied; else st error; fi; return; }
    b=$(od -An -tu1 -j4 -N1 "$f" 2>/dev/null | tr -d ' ')
    case $b in 1) ok '{"enabled":true}' ;; 0) ok '{"enabled":false}' ;; *) st error ;; esac
    return
  fi
  tool mokutil --sb-state; c=$?
  case $c in
    0) case $OUT in *nabled*) ok '{"enabled":true}' ;; *) ok '{"enabled":false}' ;; esac ;;
    2) st denied ;;
    *) if command -v mokutil >/dev/null 2>&1; then st error; else ok '{"enabled":false}'; fi ;;
  esac
}

s_defender() {
  if grep -lx clamonacc "$R"/proc/[0-9]*/comm 2>/dev/null | grep -q .; then
    ok '{"realtime_protection":true}'
  else
    st error
  fi
}

s_firewall() {
  on=; known=; refused=
  tool ufw status; c=$?
  case $c in
    0) case $OUT in *"Status: active"*) on=1 ;; *) known=1 ;; esac ;;
    2) refused=1 ;;
  esac
  if tool systemctl is-active firewalld; then
    [ "$OUT" = active ] && on=1
  fi
  tool nft list ruleset; c=$?
  case $c in
    0)
      known=1
      printf '%s\n' "$OUT" | awk '
        /^[ \t]*chain / { input = 0 }
        /hook input/ { input = 1 }
        input && (/policy drop/ || /(^|[ \t])(drop|reject)([ \t;]|$)/) { found = 1 }
        END { exit found ? 0 : 1 }' && on=1 ;;
    2) refused=1 ;;
  esac
  if [ -n "$on" ]; then
    ok '{"profiles":[true,true,true]}'
  elif [ -n "$known" ]; then
    ok '{"profiles":[false,false,false]}'
  elif [ -n "$refused" ]; then
    st denied
  else
    st error
  fi
}

s_mdm() { ok '{"enrollments":[]}'; }

s_admin() {
  tool id -u || { st error; return; }
  uid=$OUT
  tool id -Gn || { st error; return; }
  a=false
  [ "$uid" = 0 ] && a=true
  for g in $OUT; do
    case $g in sudo|wheel|admin) a=true ;; esac
  done
  ok "{\"is_admin\":$a}"
}

s_windows_update() {
  if command -v apt-config >/dev/null 2>&1 || [ -d "$R/etc/apt" ]; then
    tool apt-config dump; c=$?
    [ $c = 2 ] && { st denied; return; }
    if [ $c = 0 ] && printf '%s\n' "$OUT" | grep -q '^APT::Periodic::Unattended-Upgrade "1";' &&
      { command -v unattended-upgrade >/dev/null 2>&1 || [ -e "$R/usr/bin/unattended-upgrade" ]; }; then
      ok '{"no_auto_update":0}'
    else
      ok '{"no_auto_update":1}'
    fi
    return
  fi
  if command -v dnf >/dev/null 2>&1 || [ -d "$R/etc/dnf" ]; then
    for t in dnf-automatic.timer dnf-automatic-install.timer dnf5-automatic.timer; do
      tool systemctl is-enabled "$t"; c=$?
      [ $c = 2 ] && { st denied; return; }
      [ "$OUT" = enabled ] && { ok '{"no_auto_update":0}'; return; }
    done
    ok '{"no_auto_update":1}'
    return
  fi
  st error
}

# user_runs NAME...: whether a process of this user runs under one of the NAMEs (its
# comm, at most 15 bytes).
user_runs() {
  _u=$(id -u 2>/dev/null) || return 1
  for _c in "$R"/proc/[0-9]*/comm; do
    IFS= read -r _n <"$_c" 2>/dev/null || continue
    for _w in "$@"; do
      [ "$_n" = "$_w" ] || continue
      [ "$(stat -c %u -- "${_c%/comm}" 2>/dev/null)" = "$_u" ] && return 0
    done
  done
  return 1
}
# session_is NAME PROCESS...: whether the desktop session is NAME: listed in
# XDG_CURRENT_DESKTOP (given as the third argument), or one of its session processes runs.
session_is() {
  _d=$1
  shift
  case ":$D:" in *":$_d:"*) return 0 ;; esac
  user_runs "$@"
}

gnome_lock() {
  tool gsettings get org.gnome.desktop.screensaver lock-enabled; c=$?
  [ $c = 2 ] && { st denied; return; }
  [ $c = 0 ] || { st error; return; }
  lock=$OUT
  tool gsettings get org.gnome.desktop.session idle-delay; c=$?
  [ $c = 2 ] && { st denied; return; }
  [ $c = 0 ] || { st error; return; }
  delay=${OUT##* }
  if [ "$lock" = true ] && [ "$(num "$delay")" != null ] && [ "$delay" -gt 0 ]; then
    ok '{"enabled":true}'
  else
    ok '{"enabled":false}'
  fi
}

# KDE locks on idle unless kscreenlockerrc says Autolock=false.
kde_lock() {
  k="$H/.config/kscreenlockerrc"
  if [ -n "$H" ] && [ -e "$k" ]; then
    _e=$(head -c 0 -- "$k" 2>&1) || { if refused "$_e"; then st denied; else st error; fi; return; }
    v=$(sed -n 's/^Autolock=//p' "$k" | tail -n 1)
    if [ "$v" = false ]; then ok '{"enabled":false}'; else ok '{"enabled":true}'; fi
    return
  fi
  ok '{"enabled":true}'
}

# xscreensaver locks only with "lock: True" in ~/.xscreensaver (its default is False).
xscreensaver_lock() {
  f="$H/.xscreensaver"
  v=
  if [ -n "$H" ] && [ -e "$f" ]; then
    _e=$(head -c 0 -- "$f" 2>&1) || { if refused "$_e"; then st denied; else st error; fi; return; }
    v=$(sed -n 's/^lock:[ 	]*//p' "$f" | tail -n 1)
  fi
  case $v in True|true) ok '{"enabled":true}' ;; *) ok '{"enabled":false}' ;; esac
}

# The setting of the desktop that is the session, else a running locker; unknown (error)
# without either: a desktop's settings alone say nothing when that desktop does not run.
s_screen_lock() {
  if session_is GNOME gnome-shell; then gnome_lock; return; fi
  if session_is KDE plasmashell ksmserver; then kde_lock; return; fi
  if user_runs xss-lock light-locker swayidle xautolock hypridle xidlehook; then ok '{"enabled":true}'; return; fi
  if user_runs xscreensaver; then xscreensaver_lock; return; fi
  st error
}

sec() {
  _o=$( ("s_$1") 2>/dev/null)
  [ -n "$_o" ] || _o='{"status":"error"}'
  printf '%s"%s":%s' "$2" "$1" "$_o"
}

printf '{"v":1,"sources":{'
sec bios
for s in product computer_system processor os disk adapters bitlocker secure_boot defender firewall mdm admin \
  windows_update screen_lock; do
  sec "$s" ,
done
printf '}}\n'
)SH";

}  // namespace platform::posture
