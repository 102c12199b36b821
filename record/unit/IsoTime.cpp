#include "IsoTime.h"

#include "LocalTime.h"

#include <QDateTime>

QString IsoTimeText(long long wallMs)
{
    return QString::fromStdString(IsoLocalTime(wallMs));
}

std::optional<long long> ParseIsoTime(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A time without an offset would be read as local time: not what was written.
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return parsed.toMSecsSinceEpoch();
}
