#include "TerminalQText.h"

#include "TerminalText.h"

QString TerminalQString(std::string_view bytes)
{
    // Unset, Qt's own decoder of the system's code page, as the window always showed.
    if (TextEncodingIsDefault())
        return SystemQString(bytes);
    return Utf8QString(TerminalText(bytes));
}

QString SystemQString(std::string_view bytes)
{
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string SystemBytes(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

QString Utf8QString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
