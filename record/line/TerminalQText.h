#pragma once

#include <QString>

#include <string>
#include <string_view>

// The terminal's bytes as a QString, decoded as TerminalText.h says (the setting, or
// the system's 8-bit code page). The window's labels and the unit records.
QString TerminalQString(std::string_view bytes);

// Text of the tool's own (a port, a folder, a name from the environment or the
// command line) as a QString, and back: UTF-8 on every system.
QString SystemQString(std::string_view bytes);
std::string SystemBytes(const QString& text);
// The tool's UTF-8 text (the rows' columns, a decoded name) as a QString.
QString Utf8QString(std::string_view text);
