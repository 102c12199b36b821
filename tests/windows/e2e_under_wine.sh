#!/usr/bin/env bash
# The real DORVA4_Test.exe under Wine against the simulated terminal on a pty-backed
# COM1 (the first port listed), driven like a user with xdotool: pick 38400, SET
# TEST MODE, VERSION. Checks the simulator's transcript (the entry code at 38400,
# then "VER" at 115200), that the reply shows in the window, and saves a screenshot.
#
#   tests/windows/e2e_under_wine.sh <DORVA4_Test.exe> <DORVA4_Sim> <screenshot.png>
#
# Runs inside tests/windows/wine-session (WINEPREFIX and DISPLAY set).
set -euo pipefail
exe=$1 sim=$2 shot=$3
. "$(dirname "$0")/sim_com1.sh" e2e
fail() {
  echo "windows e2e: $*" >&2
  echo "--- simulator transcript:" >&2
  cat "$work/transcript" >&2 || true
  exit 1
}

start_sim_on_com1

wine "$exe" </dev/null >"$work/app.log" 2>&1 &
app_pid=$!
# Asked again each half second: a window that goes while xdotool walks the list (Wine's
# own, the checklist opening beside) makes one search fail with BadWindow.
wid=
for _ in $(seq 120); do
  wid=$(xdotool search --onlyvisible --name '^DORVA4 Test' 2>/dev/null | head -n 1) || true
  [ -n "$wid" ] && break
  sleep 0.5
done
[ -n "$wid" ] || fail "no window of DORVA4_Test.exe within 60 s"
sleep 1   # the first paint
eval "$(xdotool getwindowgeometry --shell "$wid")"   # WIDTH HEIGHT

# Points of the window in its template's dialog units (375 x 212): the window's
# pixel size gives the scale, whatever font Wine draws with.
at() { echo $(($1 * WIDTH / 375)) $(($2 * HEIGHT / 212)); }
click() {
  # shellcheck disable=SC2046
  xdotool mousemove --window "$wid" $(at "$1" "$2") click 1
}
# The label that shows the VERSION reply (98, 62, 175 x 17): its pixels vary once
# it holds text.
label_spread() {
  import -window "$wid" "$work/window.png"
  local x y w h
  read -r x y <<<"$(at 100 64)"
  read -r w h <<<"$(at 170 13)"
  convert "$work/window.png" -crop "${w}x${h}+${x}+${y}" -colorspace Gray -format '%[fx:standard_deviation]' info:
}

# Baud box (118, 10): open it, two down from 115200 is 38400.
click 147 15
sleep 0.5
xdotool key --window "$wid" Down Down Return 2>/dev/null   # no window manager: it warns about the focus
sleep 0.5
click 222 15    # SET TEST MODE (179, 7, 86 x 17)
for _ in $(seq 100); do
  grep -q ' recv ENTRY' "$work/transcript" 2>/dev/null && break
  sleep 0.1
done
before=$(label_spread)
# VERSION (7, 62, 86 x 17) is enabled once the port is open again at 115200, a
# few seconds after the entry code; a click on it before then does nothing.
for _ in $(seq 15); do
  click 50 70
  sleep 1
  grep -q ' send VER' "$work/transcript" && break
done
sleep 0.5
after=$(label_spread)
import -window "$wid" "$shot"

entry=$(grep -m1 ' recv ENTRY' "$work/transcript" || true)
ver=$(grep -m1 ' recv VER' "$work/transcript" || true)
[[ $entry =~ ^\ *[0-9]+\ ms\ +38400\ recv\ ENTRY ]] || fail "no entry code at 38400 (got: ${entry:-nothing})"
[[ $ver =~ ^\ *[0-9]+\ ms\ +115200\ recv\ VER ]] || fail "no VER at 115200 (got: ${ver:-nothing})"
awk -v e="$entry" -v v="$ver" 'BEGIN { split(e, a); split(v, b); exit !(a[1] + 0 < b[1] + 0) }' ||
  fail "VER came before the entry code"
awk -v b="$before" -v a="$after" 'BEGIN { exit !(b + 0 < 0.01 && a + 0 > 0.02) }' ||
  fail "the VERSION label did not change (pixel spread $before before, $after after)"
echo "windows e2e: entry code at 38400, VER at 115200, reply shown; screenshot $shot"
