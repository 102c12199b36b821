#pragma once

#include <string>

// The local date and time of day of a system-clock time in ms since 1970.
struct CLocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
CLocalTime LocalTime(long long wallMs);
// The system clock now, in ms since 1970.
long long WallNowMs();

// The day as "2026-12-15": the line log's and the unit records' file and folder names.
std::string DayText(const CLocalTime& t);
// The local date and time in ISO 8601 with milliseconds and the offset from UTC,
// "2026-12-15T12:03:04.512+09:00" (never "Z", so the offset is always explicit).
std::string IsoLocalTime(long long wallMs);
