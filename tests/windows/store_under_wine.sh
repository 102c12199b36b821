#!/usr/bin/env bash
# The unit store of the real DORVA4_Test.exe under Wine: a station run against the
# simulated terminal stores its unit in the log folder's units.sqlite (Qt's SQLite
# driver, built into the exe) and uploads it to a PostgreSQL on this machine's loopback
# address (Qt's PostgreSQL driver and libpq, built in too), the password coming from a
# libpq password file; --upload then finds nothing left, and --history reads the unit
# back from the site database. Both databases are read back here with the host's tools.
#
#   tests/windows/store_under_wine.sh <DORVA4_Test.exe> <DORVA4_Sim>
#
# Runs inside tests/windows/wine-session (WINEPREFIX set) and
# tests/windows/postgres-session (DORVA4_TEST_PG_PORT, DORVA4_TEST_PG_PASSWORD).
set -euo pipefail
exe=$1 sim=$2
. "$(dirname "$0")/sim_com1.sh" store
fail() {
  echo "windows unit store: $*" >&2
  for f in out err; do [ -f "$work/$f" ] && { echo "--- $f:" >&2; cat "$work/$f" >&2; }; done
  exit 1
}

start_sim_on_com1 --card-delay 200

mkdir -p "$work/log"
printf '127.0.0.1:%s:units:bench:%s\n' "$DORVA4_TEST_PG_PORT" "$DORVA4_TEST_PG_PASSWORD" >"$work/pgpass"
DORVA4_LOG_DIR=$(winepath -w "$work/log")
# libpq reads a backslash in a key=value string as an escape: the Windows path with '/'.
DORVA4_DB="host=127.0.0.1 port=$DORVA4_TEST_PG_PORT dbname=units user=bench passfile=$(winepath -w "$work/pgpass" | tr '\\' /)"
export DORVA4_LOG_DIR DORVA4_DB

status=0
wine "$exe" --run version,serial,ifm --port COM1 --operator wine --station wine-box </dev/null \
  >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "station run: exit status $status, not 0"
status=0
wine "$exe" --upload </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "--upload: exit status $status, not 0"
tr -d '\r' <"$work/out" | grep -q ' 0 left, 0 taken from records$' || fail "--upload: units left"
status=0
wine "$exe" --history SIM0000000000001 --json </dev/null >"$work/history.json" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "--history: exit status $status, not 0"

PGPASSWORD=$DORVA4_TEST_PG_PASSWORD psql -h 127.0.0.1 -p "$DORVA4_TEST_PG_PORT" -U bench -d units -AtF $'\t' \
  -c "SELECT u.id, u.serial, u.outcome, u.origin, u.station, u.operator, u.port,
             (SELECT string_agg(s.name || '=' || s.outcome, ',' ORDER BY s.seq) FROM steps s WHERE s.unit_id = u.id)
      FROM units u" >"$work/site.tsv" || fail "the site database cannot be read"

python3 - "$work/log/units.sqlite" "$work/site.tsv" "$work/history.json" <<'PY' || fail "the stores disagree"
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
local = db.execute("""SELECT u.id, u.serial, u.outcome, u.origin, u.station, u.operator, u.port,
                             (SELECT group_concat(name || '=' || outcome, ',') FROM
                                (SELECT name, outcome FROM steps s WHERE s.unit_id = u.id ORDER BY seq))
                      FROM units u""").fetchall()
assert len(local) == 1, local
unit = local[0]
assert unit[1:] == ("SIM0000000000001", "PASS", "station", "wine-box", "wine", "COM1",
                    "version=PASS,serial=PASS,ifm=PASS"), unit
assert db.execute("SELECT count(*) FROM outbox").fetchone()[0] == 0, "a unit is still pending"
site = [tuple(line.rstrip("\n").split("\t")) for line in open(sys.argv[2], encoding="utf-8")]
assert site == [unit], (site, unit)
history = json.load(open(sys.argv[3], encoding="utf-8"))
assert history["source"] == "site", history
assert [u["id"] for u in history["units"]] == [unit[0]], history
PY
echo "windows unit store: stored, uploaded and read back"
