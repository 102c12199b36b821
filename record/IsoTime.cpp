#include "IsoTime.h"

#include <QDateTime>

#include <cstdlib>

QString IsoTimeText(long long wallMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(wallMs);
    const int offset = local.offsetFromUtc();   // seconds east of UTC
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<long long> ParseIsoTime(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A time without an offset would be read as local time: not what was written.
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return parsed.toMSecsSinceEpoch();
}
