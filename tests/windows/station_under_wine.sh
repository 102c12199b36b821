#!/usr/bin/env bash
# A station run of the real DORVA4_Test.exe under Wine against the simulated terminal
# on a pty-backed COM1, as a script on Windows would start it: the step lines on
# standard output, the unit record and JUnit file, and the exit status reaching the
# caller (0 for a good run, 1 for an --expect mismatch, 3 for a port with nothing
# behind it); a confirmed run with the operator's answers piped in (y PASS, n FAIL).
# Checks the simulator's transcript (entry code at 38400, requests at 115200, END
# last).
#
#   tests/windows/station_under_wine.sh <DORVA4_Test.exe> <DORVA4_Sim>
#
# Runs inside tests/windows/wine-session (WINEPREFIX set).
set -euo pipefail
exe=$1 sim=$2
. "$(dirname "$0")/sim_com1.sh" station
fail() {
  echo "windows station run: $*" >&2
  echo "--- standard output:" >&2; cat "$work/out" >&2 || true
  echo "--- standard error:" >&2; cat "$work/err" >&2 || true
  echo "--- simulator transcript:" >&2; cat "$work/transcript" >&2 || true
  exit 1
}

start_sim_on_com1 --card-delay 200

report=$(winepath -w "$work/unit.json")
junit=$(winepath -w "$work/unit.xml")
status=0
wine "$exe" --run version,serial,swver,buz1,led2,ifm --port COM1 --baud 38400 --report "$report" \
  --junit "$junit" --operator wine --station wine-box </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "exit status $status, not 0"
tr -d '\r' <"$work/out" | cut -f1,2 >"$work/steps"
printf '%s\t%s\n' version PASS serial PASS swver PASS buz1 SENT led2 SENT ifm PASS run PASS >"$work/want"
diff "$work/want" "$work/steps" >&2 || fail "unexpected step lines"
grep -q 'insert an IC card (15 s)' "$work/err" || fail "no card prompt on standard error"

python3 - "$work/unit.json" "$work/unit.xml" <<'PY' || fail "record or JUnit file wrong"
import json, sys, xml.etree.ElementTree as ET
r = json.load(open(sys.argv[1], encoding="utf-8"))
assert r["outcome"] == "PASS" and r["port"] == "COM1" and r["entry_baud"] == 38400, r
assert r["operator"] == "wine" and r["station"] == "wine-box", r
assert r["terminal"]["version"] == "DORVA4 V1.02 SIM" and r["terminal"]["serial_number"] == "SIM0000000000001", r
assert r["terminal"]["banner"] == "DORVA4 TEST MODE", r
assert [s["name"] for s in r["steps"]] == ["version", "serial", "swver", "buz1", "led2", "ifm"], r
assert r["steps"][5]["value"] == "GOOD" and r["steps"][5]["reply"] == "GOOD", r
assert [s["outcome"] for s in r["steps"]][3:5] == ["SENT", "SENT"], r
suite = ET.parse(sys.argv[2]).getroot().find("testsuite")
assert suite.get("name").startswith("SIM0000000000001 ") and suite.get("tests") == "7" and suite.get("failures") == "0"
assert [c.get("name") for c in suite.findall("testcase")] == ["entry", "version", "serial", "swver", "buz1", "led2", "ifm"]
PY

entry=$(grep -m1 ' recv ENTRY' "$work/transcript" || true)
[[ $entry =~ ^\ *[0-9]+\ ms\ +38400\ recv\ ENTRY ]] || fail "no entry code at 38400 (got: ${entry:-nothing})"
last=$(grep ' recv ' "$work/transcript" | tail -n 1)
[[ $last =~ 115200\ recv\ END ]] || fail "test mode not left last (got: $last)"

# A confirmed run: the operator's answers come on standard input (a pipe), the
# prompts go to standard error one line each.
status=0
printf 'y\r\nn\r\n' | wine "$exe" --run buz1,led1,version --port COM1 --confirm --confirm-timeout 20 \
  --prompts tsv >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "confirmed run: exit status $status, not 1 (led1 answered n)"
tr -d '\r' <"$work/out" | cut -f1,2 >"$work/steps"
printf '%s\t%s\n' buz1 PASS led1 FAIL version PASS run FAIL >"$work/want"
diff "$work/want" "$work/steps" >&2 || fail "confirmed run: unexpected step lines"
tr -d '\r' <"$work/err" | grep '^prompt' >"$work/prompts" || true
printf 'prompt\t%s\tconfirm\t%s\n' buz1 'did the terminal sound buzzer signal 1?' led1 'did LED 1 light?' >"$work/want"
diff "$work/want" "$work/prompts" >&2 || fail "confirmed run: unexpected prompts"

# A test plan from a file (a Windows path): its steps, its confirmation; then one
# that names an unknown step, a usage error naming the file.
printf '%s\n' '{"name": "wine plan", "steps": ["version", "buz1"]}' >"$work/plan.json"
plan=$(winepath -w "$work/plan.json")
status=0
printf 'y\r\n' | wine "$exe" --plan "$plan" --port COM1 >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "plan run: exit status $status, not 0"
tr -d '\r' <"$work/out" | cut -f1,2 >"$work/steps"
printf '%s\t%s\n' version PASS buz1 PASS run PASS >"$work/want"
diff "$work/want" "$work/steps" >&2 || fail "plan run: unexpected step lines"
printf '%s\n' '{"steps": ["buz9"]}' >"$work/bad.json"
status=0
wine "$exe" --plan "$(winepath -w "$work/bad.json")" --port COM1 </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 2 ] || fail "bad plan: exit status $status, not 2"
grep -q 'bad.json: unknown step "buz9"' "$work/err" || fail "bad plan: the file and the fault not named"

# The exit status of a failing run reaches the caller too.
status=0
wine "$exe" --run version --port COM1 --expect "version=other" </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "--expect mismatch: exit status $status, not 1"
status=0
wine "$exe" --run version --port COM2 </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 3 ] || fail "no COM2: exit status $status, not 3"
grep -q 'Cannot open the serial port COM2' "$work/err" || fail "no message for COM2"
echo "windows station run: step lines, record, JUnit file, a confirmed run, a plan and exit statuses 0, 1, 2, 3 under Wine"
