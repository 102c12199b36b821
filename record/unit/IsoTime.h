#pragma once

#include <QString>

#include <optional>

// Times in unit records: IsoLocalTime (LocalTime.h) as a QString.
QString IsoTimeText(long long wallMs);
// Back to ms since 1970; nullopt for a text without date, time and offset.
std::optional<long long> ParseIsoTime(const QString& text);
