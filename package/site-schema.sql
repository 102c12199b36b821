-- The unit store's tables. The same text creates the local store on each bench
-- (SQLite, units.sqlite in the log folder) and the site's shared database
-- (PostgreSQL): only types and syntax common to both are used, so the queries in the
-- README run on either as they stand.
--
-- Times: "start" and "end" are ISO 8601 local times with their offset, as the unit's
-- JSON record has them (so substr(start, 1, 10) is the bench's day and
-- substr(start, 1, 13) its hour); start_ms is the same instant in milliseconds since
-- 1970, for ordering across offsets.
--
-- Texts hold what the window showed (UTF-8). A step's reply_hex keeps the terminal's
-- bytes exactly, as hexadecimal: a reply may hold bytes no text can.

CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER NOT NULL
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
    outcome      TEXT NOT NULL,             -- PASS FAIL ERROR TIMEOUT ABORTED
    error        TEXT NOT NULL,             -- what ended the unit early; empty otherwise
    origin       TEXT NOT NULL,             -- window or station
    tool_version TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS units_serial ON units (serial, start_ms);
CREATE INDEX IF NOT EXISTS units_start ON units (start_ms);

CREATE TABLE IF NOT EXISTS steps (
    unit_id     TEXT NOT NULL REFERENCES units (id),
    seq         INTEGER NOT NULL,           -- 1, 2, ... in the order the steps ran
    name        TEXT NOT NULL,              -- version, ifm, buz1, ...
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
