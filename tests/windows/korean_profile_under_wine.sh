#!/usr/bin/env bash
# A Korean user under Wine: the per-user folder (Local AppData) under C:\users\김민수,
# and a log folder, a record and a JUnit file in Korean folders. A station run of the
# real DORVA4_Test.exe against the simulated terminal writes every file there, and
# its unit reaches the unit store (--history finds it). The paths come on the command
# line and the operator's and station's Korean names in the environment, whole.
#
#   tests/windows/korean_profile_under_wine.sh <DORVA4_Test.exe> <DORVA4_Sim>
#
# Runs inside tests/windows/wine-session (WINEPREFIX set); the prefix's own profile
# folder is put back at the end.
set -euo pipefail
exe=$1 sim=$2
. "$(dirname "$0")/sim_com1.sh" korean
fail() {
  echo "windows Korean profile: $*" >&2
  echo "--- standard output:" >&2; cat "$work/out" >&2 || true
  echo "--- standard error:" >&2; cat "$work/err" >&2 || true
  exit 1
}
# Wine reads the names on its command line and in its environment in this locale.
export LC_ALL=C.UTF-8
unset DORVA4_LOG_DIR

folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
user=김민수
restore_profile() {
  wine reg add "$folders" /v "Local AppData" /t REG_EXPAND_SZ /d '%USERPROFILE%\AppData\Local' /f \
    >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX/drive_c/users/$user"
  cleanup
}
trap restore_profile EXIT
mkdir -p "$WINEPREFIX/drive_c/users/$user/AppData/Local"
wine reg add "$folders" /v "Local AppData" /t REG_EXPAND_SZ /d "C:\\users\\$user\\AppData\\Local" /f \
  >/dev/null 2>&1 || fail "cannot set the profile's Local AppData folder"

start_sim_on_com1
mkdir -p "$work/보고서" "$work/기록-café"
report=$(winepath -w "$work/보고서/unit.json")
junit=$(winepath -w "$work/보고서/unit.xml")
status=0
DORVA4_OPERATOR=$user DORVA4_STATION=검사대-1 \
  wine "$exe" --run version,serial --port COM1 --report "$report" --junit "$junit" \
  </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "exit status $status, not 0"
[ -s "$work/보고서/unit.json" ] && [ -s "$work/보고서/unit.xml" ] || fail "no record or JUnit file in the Korean folder"
grep -q "\"operator\": \"$user\"" "$work/보고서/unit.json" || fail "the operator's name is not whole in the record"
grep -q '"station": "검사대-1"' "$work/보고서/unit.json" || fail "the station's name is not whole in the record"
find "$WINEPREFIX/drive_c/users/$user" -name units.sqlite | grep -q . || fail "no unit store under the Korean profile"
find "$WINEPREFIX/drive_c/users/$user" -name 'units-*.csv' | grep -q . || fail "no CSV under the Korean profile"
status=0
wine "$exe" --history SIM0000000000001 </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "--history: exit status $status, not 0"
tr -d '\r' <"$work/out" | grep -q $'\tPASS\tstation' || fail "--history does not list the unit"

# The log folder set, Korean and accented.
status=0
DORVA4_LOG_DIR=$(winepath -w "$work/기록-café") wine "$exe" --run version --port COM1 \
  </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "DORVA4_LOG_DIR: exit status $status, not 0"
[ -s "$work/기록-café/units.sqlite" ] || fail "no unit store in the Korean log folder"
echo "windows Korean profile: records, CSV and unit store under C:\\users\\$user and a Korean log folder under Wine"
