-- The unit store's tables. The same text creates the local store on each bench
-- (SQLite, units.sqlite in the log folder) and the site's shared database
-- (PostgreSQL): only types and syntax common to both are used, so the queries in the
-- manual run on either as they stand.
--
-- Times: "start" and "end" are ISO 8601 local times with their offset, as the unit's
-- JSON record has them (so substr(start, 1, 10) is the bench's day and
-- substr(start, 1, 13) its hour); start_ms is the same instant in milliseconds since
-- 1970, for ordering across offsets.
--
-- Texts hold what the window showed (UTF-8). A step's reply_hex and a unit's
-- serial_hex keep the terminal's bytes exactly, as hexadecimal ("53 4E 30 31"): a
-- reply may hold bytes no text can, and two serial numbers that differ in any byte
-- are two terminals even where their texts look alike.
--
-- Identity: unit_key names the unit under test: its serial number's bytes
-- (serial_hex), else the bytes of the label scanned from it, else the unit's own id
-- (an attempt with neither is a unit of its own). The manual's queries group by it.
--
-- Versions: schema_version says which version of these tables a database has and
-- the oldest version a program may write it with (oldest_writer). Changes are
-- additive (a new column has a default), so a program that knows an older version
-- still writes what it knows; a program whose version is below oldest_writer never
-- writes.

CREATE TABLE IF NOT EXISTS schema_version (
    version       INTEGER NOT NULL,
    oldest_writer INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS units (
    id           TEXT PRIMARY KEY,          -- UUID, made when the unit starts
    start        TEXT NOT NULL,
    "end"        TEXT NOT NULL,
    start_ms     BIGINT NOT NULL,
    station      TEXT NOT NULL,
    operator     TEXT NOT NULL,
    port         TEXT NOT NULL,
    device       TEXT NOT NULL,
    serial       TEXT NOT NULL,             -- empty when none was read
    revision     TEXT NOT NULL,
    label_serial TEXT NOT NULL,             -- scanned from the unit's label; empty when none was
    version      TEXT NOT NULL,
    sw_version   TEXT NOT NULL,
    banner       TEXT NOT NULL,
    outcome      TEXT NOT NULL,             -- PASS FAIL ERROR TIMEOUT INCOMPLETE ABORTED
    error        TEXT NOT NULL,             -- what ended the unit early; empty otherwise
    origin       TEXT NOT NULL,             -- window or station
    tool_version TEXT NOT NULL,
    serial_hex   TEXT NOT NULL DEFAULT '',  -- the serial number's bytes; empty when none was read
    unit_key     TEXT NOT NULL DEFAULT '',  -- the unit's identity (see above)
    plan         TEXT NOT NULL DEFAULT ''   -- the name of the test plan it was judged by
);

CREATE INDEX IF NOT EXISTS units_serial ON units (serial, start_ms);
CREATE INDEX IF NOT EXISTS units_start ON units (start_ms);
CREATE INDEX IF NOT EXISTS units_key ON units (unit_key, start_ms);
-- Each unit's earliest counted attempt, found in the index alone (the first-pass yield).
CREATE INDEX IF NOT EXISTS units_counted ON units (unit_key, start_ms, id, outcome)
    WHERE outcome NOT IN ('INCOMPLETE', 'ABORTED');

CREATE TABLE IF NOT EXISTS steps (
    unit_id     TEXT NOT NULL REFERENCES units (id),
    seq         INTEGER NOT NULL,           -- 1, 2, ... in the order the steps ran
    name        TEXT NOT NULL,              -- version, ifm, buz1, ...; entry: the entry code
    outcome     TEXT NOT NULL,              -- PASS FAIL ERROR TIMEOUT ABORTED SENT SKIPPED
    value       TEXT NOT NULL,
    reply       TEXT NOT NULL,
    reply_hex   TEXT NOT NULL,
    expected    TEXT,                       -- NULL when nothing was expected
    error       TEXT NOT NULL,
    start       TEXT NOT NULL,
    duration_ms BIGINT NOT NULL,
    PRIMARY KEY (unit_id, seq)
);

-- The failed steps only (a few among many that passed), for the failing-steps figures.
CREATE INDEX IF NOT EXISTS steps_failed ON steps (outcome, name, error, unit_id)
    WHERE outcome IN ('FAIL', 'ERROR', 'TIMEOUT');

-- The version these statements make (the program checks it is its own).
INSERT INTO schema_version (version, oldest_writer)
SELECT 3, 2 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
