#pragma once

#include <optional>
#include <string>
#include <string_view>

// The terminal's bytes as text: one decoding for the window's labels, the monitor's
// text column, the line log and the unit records. The terminal sends single-byte or
// multi-byte text in its own code page, unconverted; the setting below names it.
// Where the text cannot give the bytes back, the records keep the bytes in hex
// beside it.

// Setting: the terminal's text encoding ("cp949", "utf-8", "latin1", ...). Unset,
// the system's 8-bit code page on Windows (the ANSI code page) and UTF-8 elsewhere.
inline constexpr const char* kTextEncodingSetting = "DORVA4_TEXT_ENCODING";

// The encoding in use: the setting's value, read at first use. A name the system
// does not know is reported once on standard error, and the default is used.
std::string TextEncodingName();
// Whether the default is in use (the setting unset, or not known).
bool TextEncodingIsDefault();
// Uses `name` from now on ("" for the default). False, with the reason, when the
// system does not know it; the encoding in use is then unchanged.
bool SetTextEncoding(const std::string& name, std::string* error = nullptr);

// The bytes decoded as UTF-8 text; a byte that does not decode becomes U+FFFD and
// the rest still shows. Control characters are kept.
std::string TerminalText(std::string_view bytes);
// Whether TerminalText gives back exactly these bytes (UTF-8 text in UTF-8). Where
// not, a record keeps the bytes in hex beside the text.
bool TextKeepsBytes(std::string_view bytes);
// The text, and where it cannot give the bytes back, the bytes too:
// "\xEF\xBF\xBD" "AB (hex: FF 41 42)". For records that hold one text per field.
std::string TextWithHex(std::string_view bytes);

// Bytes in hex, two upper-case digits each, separated by spaces: "56 45 52".
std::string HexBytes(std::string_view bytes);
// The bytes of HexBytes' text, or nullopt for anything else.
std::optional<std::string> BytesFromHex(std::string_view hex);

// The text on one line: decoded as TerminalText, with each control character and
// each byte that does not decode shown as '.'. The monitor's text column and the
// log's.
std::string VisibleText(std::string_view bytes);
// Text of the tool's own (UTF-8: a port, a folder, a reason) on one line: control
// characters as '.', so no tab or line end in it can make a column or a row.
std::string OneLine(std::string_view text);
// UTF-8 text with the characters XML 1.0 cannot hold (most C0 controls) written
// visibly as "\x01".
std::string XmlSafe(std::string_view text);
