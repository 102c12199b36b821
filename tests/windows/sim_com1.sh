# Sourced by the scripts that run the real DORVA4_Test.exe under Wine against the
# simulated terminal:
#   . "$(dirname "$0")/sim_com1.sh" NAME
# gives $work, a folder removed at exit with the simulator and $app_pid (when set),
# and start_sim_on_com1 [SIMULATOR OPTIONS...]: the simulator on a pty that Wine
# sees as COM1, its transcript in $work/transcript. Needs $sim and $WINEPREFIX; the
# sourcing script defines fail.
work=$(mktemp -d "${TMPDIR:-/tmp}/dorva4-wine-$1.XXXXXX")
sim_pid= app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -f "$WINEPREFIX/dosdevices/com1"
  rm -rf "$work"
}
trap cleanup EXIT

start_sim_on_com1() {
  # The simulator keeps its command FIFO open for reading and writing (see scripts/demo).
  mkfifo "$work/sim.in"
  exec 3<>"$work/sim.in"
  "$sim" --link-dir "$work" --port 1 --transcript "$work/transcript" "$@" <&3 >"$work/sim.log" 2>&1 &
  sim_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -L "$work/COM1" ] && break; sleep 0.05; done
  [ -L "$work/COM1" ] || fail "the simulator did not start"
  ln -sfn "$(readlink "$work/COM1")" "$WINEPREFIX/dosdevices/com1"
}
