#!/usr/bin/env bash
# The AI tools' accounts, end to end: the agent (through the development harness) answers
# get_accounts for a fixture HOME holding Claude Code's, Codex's, Gemini CLI's and
# Copilot's account files with records in their derived order, ten Copilot records, every
# account key 64 lower-case hex characters and no account id or Copilot login in clear,
# and it creates the per-install salt owner-only.
#
#   accounts_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: accounts_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
work=$(mktemp -d)
agent_pid=""
cleanup() { road_end TERM agent_pid; }
trap cleanup EXIT
fail() { echo "accounts road: $*" >&2; exit 1; }

road_user
python3 - "$HOME" <<'PY'
import base64, json, os, sys
home = sys.argv[1]
def write(rel, obj):
    path = os.path.join(home, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f: json.dump(obj, f)
write(".claude.json", {"numStartups": 3, "projects": {},
                       "oauthAccount": {"accountUuid": "road-uuid-7f3a", "emailAddress": "dev@example.com",
                                        "organizationUuid": "org-1", "organizationName": "Example", "seatTier": "team"}})
claims = {"sub": "road-sub-91c2", "email": "dev@example.com",
          "https://api.openai.com/auth": {"chatgpt_account_id": "road-acct-55e1", "chatgpt_plan_type": "plus"}}
payload = base64.urlsafe_b64encode(json.dumps(claims).encode()).decode().rstrip("=")
write(".codex/auth.json", {"tokens": {"id_token": "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2ln"}})
write(".gemini/google_accounts.json", {"active": "Dev@Gmail.com", "old": []})
write(".config/github-copilot/apps.json",
      {"github.com:Iv1.%02d" % i: {"user": "road-login-%02d" % i, "oauth_token": "gho_x"} for i in range(12)})
PY
road_harness
answer=$(road_command get_accounts '{}')
[ -n "$answer" ] || fail "no answer to get_accounts"
python3 - "$answer" <<'PY' || fail "get_accounts: unexpected answer: $answer"
import json, re, sys
line = sys.argv[1]
assert line.startswith("get_accounts ok "), line
rows = json.loads(line[len("get_accounts ok "):])
assert isinstance(rows, list), rows
tools = [r["tool"] for r in rows]
assert tools == ["claude-code", "codex-cli"] + ["copilot"] * 10 + ["gemini-cli"], tools
def key(r):
    return tuple((0, "") if r.get(k) is None else (1, r[k]) for k in
                 ("tool", "account_key", "email", "org_ref", "org_name", "plan", "seat_tier", "billing_type", "source"))
assert rows == sorted(rows, key=key), "not in the derived order"
for r in rows:
    assert re.fullmatch(r"[0-9a-f]{64}", r["account_key"]), r
assert rows[0]["plan"] == "team" and rows[0]["email"] == "dev@example.com"
assert rows[1]["plan"] == "plus" and rows[-1]["email"] == "Dev@Gmail.com"
for secret in ("road-uuid-7f3a", "road-sub-91c2", "road-acct-55e1", "road-login", "gho_x"):
    assert secret not in line, secret
PY
salt="$HOME/.local/share/ai.welvi.tarvik-desktop/account-salt"
[ -f "$salt" ] || fail "no account salt"
grep -Eq '^[0-9a-f]{64}$' "$salt" || fail "the salt is not 64 hex characters"
[ "$(wc -c <"$salt")" -eq 64 ] || fail "the salt file holds more than the salt"
[ "$(stat -c %a "$salt")" = 600 ] || fail "the salt is not owner-only"
# The development tool gives the same records, written with their members in the order
# of the answer's element (the harness prints answers with sorted members).
tool=$("$build/tools/inventory/tarvik-inventory" accounts)
python3 - "$tool" "$answer" <<'PY' || fail "tarvik-inventory accounts: $tool"
import json, sys
a = json.loads(sys.argv[1])
assert a == json.loads(sys.argv[2][len("get_accounts ok "):])
order = ["tool", "account_key", "email", "org_ref", "org_name", "plan", "seat_tier", "billing_type", "source"]
for r in a:
    keys = list(r)
    assert keys == [k for k in order if k in r], keys
PY
echo "accounts road: ok"
