#include "TerminalQText.h"

#include "TerminalText.h"

QString TerminalQString(std::string_view bytes)
{
    // Unset, Qt's own decoder of the system's code page (the ANSI one on Windows), as
    // the window always showed: the terminal's bytes, not the tool's own text.
    if (TextEncodingIsDefault())
        return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return Utf8QString(TerminalText(bytes));
}

// UTF-8 on every system: Qt takes the local 8-bit text for UTF-8 on Linux, and on
// Windows the tool reads its paths, settings and arguments as UTF-16 and keeps them
// in UTF-8 (PathText.h), where the ANSI code page would lose a Korean name.
QString SystemQString(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string SystemBytes(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString Utf8QString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
