#pragma once

#include "LocalTime.h"

#include <cstdint>
#include <string>
#include <string_view>

// One row of the line record: a chunk sent or received, the rest of an over-long
// reply that a receive read and dropped, a result the window showed, or a note of
// the record itself. The monitor's table, its Copy and Save as, and the
// log on disk all show rows through the functions below, so they agree byte for byte.
struct CLineRow {
    enum class Kind { Sent, Received, Dropped, Result, Note };
    Kind kind = Kind::Note;
    long long nMs = 0;            // monotonic clock, ms
    long long nWallMs = 0;        // system clock, ms since 1970 (for the time of day)
    std::string strPort;
    std::uint32_t nBaud = 0;      // 0: unknown
    std::string strBytes;         // the line's bytes, or the label's bytes of a result
    std::string strWhat;          // a result's label name ("IC card"), or a note's text
    int nSecretBytes = 0;         // > 0: this many bytes were the entry code (sent or
                                  // echoed), not recorded

    // Columns, as text (UTF-8).
    std::string Time() const;        // local "12:03:04.512"
    // The local date and time in ISO 8601 with the offset from UTC:
    // "2026-12-15T12:03:04.512+09:00". For files read away from the day's log.
    std::string DateTime() const;
    std::string Speed() const;       // "115200", or empty
    std::string Direction() const;   // "→ sent", "← received", "← dropped", "★ result", "· note"
    std::string Hex() const;         // "56 45 52"
    // "VER", "IC card: GOOD", "(entry code, 10 bytes)", "(entry code, 10 bytes) BANNER":
    // the bytes decoded as the terminal's text (TerminalText.h), control characters and
    // bytes that do not decode as '.'.
    std::string Text() const;

    enum class Stamp { TimeOfDay, DateAndTime };
    // The columns separated by tabs: Copy and the log on disk (whose name has the
    // date) with the time of day, plain-text Save as with the date and time.
    std::string PlainLine(Stamp stamp = Stamp::TimeOfDay) const;
    // The columns as one CSV record (RFC 4180 quoting where needed), with the date
    // and time.
    std::string CsvLine() const;
};

inline constexpr int kLineColumnCount = 6;
// Column titles, in order.
inline constexpr std::string_view kLineColumns[kLineColumnCount] = {"time", "port", "speed", "direction", "hex",
                                                                     "text"};
std::string LineCsvHeader();
// One CSV field: quoted where needed (RFC 4180), and a leading = + - @ (also after
// spaces, tabs or CRs) defused with ' so that a spreadsheet never runs a cell from the
// line as a formula.
std::string CsvField(std::string field);

