#pragma once

#include <QString>

#include <optional>

// Times in unit records: ISO 8601 local time with milliseconds and the UTC offset,
// "2026-12-15T11:40:03.123+01:00" (never "Z", so the offset is always explicit).
QString IsoTimeText(long long wallMs);
// Back to ms since 1970; nullopt for a text without date, time and offset.
std::optional<long long> ParseIsoTime(const QString& text);
