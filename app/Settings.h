/*
 * Pairs the name of each environment variable with the text that explains it, in one constant
 * table. Nothing here reads or checks a variable: a row is description only, so it has to be kept
 * in step by hand with the code that acts on the variable, its default and its special values such
 * as "off".
 */
#pragma once

// The program's settings: environment variables read at start-up, one row each.
// `DORVA4_Test --help` lists this table.
struct CSettingInfo {
    const char* name;
    const char* description;   // one line
};

// Adjacent string literals join into one description, so a piece that is continued ends with its
// own space, as "characters); " does before "unset". The comma belongs after the closing brace of
// a row, not between the pieces.
inline constexpr CSettingInfo kSettings[] = {
    {"DORVA4_PORT_DIR", "folder of COMn entries that replaces the built-in port table"},
    {"DORVA4_ENTRY_CODE", "the terminal's test-mode entry code (1 to 32 printable ASCII characters); "
                          "unset, the factory code"},
    {"DORVA4_LOG_DIR", "folder for the daily line log, the unit records and the unit store (units.sqlite); "
                       "\"off\" turns them all off"},
    {"DORVA4_DB", "the site's PostgreSQL database, as a libpq connection string or postgresql:// URI: every "
                  "stored unit is uploaded there too; best without a password (use libpq's password file)"},
    {"DORVA4_PLAN", "the window's test plan (a JSON file, see --plan); unset, \"full test\": every step once, "
                    "outputs confirmed by the operator"},
    {"DORVA4_STATION", "the station's name in the unit records (window and station runs; --station wins); unset, "
                       "the host name"},
    {"DORVA4_OPERATOR", "the operator's name in the unit records (window and station runs; --operator wins); "
                        "unset, the login name"},
    {"DORVA4_SLOTS", "the slots file (JSON) of a station run with neither --slots nor --port: every filled slot "
                     "at once"},
    {"DORVA4_CHECKLIST", "\"off\" keeps the checklist closed until Ctrl+K opens it; unset, it opens beside the "
                         "test window at start"},
    {"DORVA4_TEXT_ENCODING", "the terminal's text encoding (e.g. cp949) for the labels, the line monitor and the "
                             "records; unset, the system's 8-bit code page on Windows, UTF-8 elsewhere"},
};
