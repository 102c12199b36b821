#include "LineRow.h"

#include "TerminalText.h"

#include <cstdio>

std::string CLineRow::Time() const
{
    const CLocalTime t = LocalTime(nWallMs);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.hour % 100, t.minute % 100, t.second % 100,
                  t.millisecond % 1000);
    return text;
}

std::string CLineRow::DateTime() const
{
    return IsoLocalTime(nWallMs);
}

std::string CLineRow::Speed() const
{
    return nBaud == 0 ? std::string() : std::to_string(nBaud);
}

std::string CLineRow::Direction() const
{
    switch (kind) {
    case Kind::Sent: return "→ sent";
    case Kind::Received: return "← received";
    case Kind::Dropped: return "← dropped";
    case Kind::Result: return "★ result";
    case Kind::Note: break;
    }
    return "· note";
}

std::string CLineRow::Hex() const
{
    return HexBytes(strBytes);
}

std::string CLineRow::Text() const
{
    if (nSecretBytes > 0) {
        // An echo may come with the terminal's answer: its bytes follow.
        const std::string code = "(entry code, " + std::to_string(nSecretBytes) + " bytes)";
        return strBytes.empty() ? code : code + ' ' + VisibleText(strBytes);
    }
    switch (kind) {
    // Notes carry the tool's own text (a port's folder, a reason): kept to one line,
    // so that nothing in it can forge a column or a row.
    case Kind::Result: return OneLine(strWhat) + ": " + VisibleText(strBytes);
    case Kind::Note: return OneLine(strWhat);
    default: return VisibleText(strBytes);
    }
}

std::string CLineRow::PlainLine(Stamp stamp) const
{
    return (stamp == Stamp::DateAndTime ? DateTime() : Time()) + '\t' + OneLine(strPort) + '\t' + Speed() + '\t' +
           Direction() + '\t' + Hex() + '\t' + Text();
}

std::string CsvField(std::string field)
{
    // A cell that starts like a formula would run as one in a spreadsheet; the
    // terminal's bytes are not to be trusted that far.
    // Spreadsheets skip leading blanks before a formula, so those do not defuse one.
    const std::size_t first = field.find_first_not_of(" \t\r");
    if (first != std::string::npos && std::string_view("=+-@").find(field[first]) != std::string_view::npos)
        field.insert(0, 1, '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CLineRow::CsvLine() const
{
    return CsvField(DateTime()) + ',' + CsvField(strPort) + ',' + CsvField(Speed()) + ',' +
           CsvField(Direction()) + ',' + CsvField(Hex()) + ',' + CsvField(Text());
}

std::string LineCsvHeader()
{
    std::string header;
    for (const std::string_view column : kLineColumns) {
        if (!header.empty())
            header += ',';
        header += column;
    }
    return header;
}
