/*
 * Turns system-clock milliseconds into local date fields through the C library's time zone rules,
 * and formats those fields as text. IsoLocalTime works out the UTC offset itself from the fields
 * LocalTime returns.
 */
#include "LocalTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

CLocalTime LocalTime(long long wallMs)
{
    long long seconds = wallMs / 1000;
    int ms = static_cast<int>(wallMs % 1000);
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1
    // ms, corrected to -1 s and 999 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &when);
#else
    localtime_r(&when, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}

long long WallNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string DayText(const CLocalTime& t)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year % 10000, t.month % 100, t.day % 100);
    return text;
}

std::string IsoLocalTime(long long wallMs)
{
    using namespace std::chrono;
    const CLocalTime t = LocalTime(wallMs);
    // The offset from UTC is the local reading of the instant less the instant itself.
    const long long localSeconds =
        duration_cast<seconds>(sys_days(year(t.year) / month(unsigned(t.month)) / day(unsigned(t.day)))
                                   .time_since_epoch())
            .count() +
        t.hour * 3600LL + t.minute * 60LL + t.second;
    // Taking off the milliseconds first makes the division exact, also before 1970.
    const long long utcSeconds = (wallMs - t.millisecond) / 1000;
    // In minutes: nine hours ahead gives 32400 / 60 = 540, printed as +09:00; -210 prints as
    // -03:30.
    const long long offset = (localSeconds - utcSeconds) / 60;
    const long long offsetAbs = offset < 0 ? -offset : offset;
    char text[48];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d.%03d%c%02lld:%02lld", DayText(t).c_str(), t.hour % 100,
                  t.minute % 100, t.second % 100, t.millisecond % 1000, offset < 0 ? '-' : '+',
                  (offsetAbs / 60) % 100, offsetAbs % 60);
    return text;
}
