/*
 * Decodes the terminal's bytes to UTF-8 under one encoding name shared by the whole program, and
 * rewrites text for rows, hex and XML. The name lives behind a mutex: CurrentName fills it from
 * the environment at first use, unless SetTextEncoding was called before. TerminalText decodes
 * with that name, and the functions that compare, add hex or mask characters start from its
 * result. VisibleText and XmlSafe both walk their text with CodePoint, which expects valid UTF-8.
 */
#include "TerminalText.h"

#include "PathText.h"
#include "ProgramName.h"
#include "TextDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct CEncodingState {
    std::mutex mutex;
    std::string strName;   // "" : the default
    bool bRead = false;    // the setting has been read
};

CEncodingState& State()
{
    // Built at the first call, which the language makes safe between threads, so it is ready even
    // for code that runs before main.
    static CEncodingState state;
    return state;
}

std::string CurrentName()
{
    CEncodingState& s = State();
    const std::lock_guard lock(s.mutex);
    if (!s.bRead) {
        // Set before the name is checked, so an unknown one is reported once and not at each call.
        s.bRead = true;
        const std::optional<std::string> setting = EnvironmentText(kTextEncodingSetting);
        if (const char* value = setting ? setting->c_str() : nullptr; value != nullptr && *value != '\0') {
            if (TextEncodingKnown(value))
                s.strName = value;
            else
                std::fputs(ProgramMessage(std::string(kTextEncodingSetting) + ": the system knows no encoding \"" +
                                          OneLine(value) + "\"; using the default")
                               .c_str(),
                           stderr);
        }
    }
    return s.strName;
}

// The code point at `at` of valid UTF-8 text and its length in bytes.
char32_t CodePoint(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The lead byte gives the length: 0x41 is 1 byte, 0xC3 is 2, 0xEA is 3, 0xF0 is 4.
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A character cut off by the end of the text counts as one byte, so a caller's step cannot
    // pass the end.
    if (at + length > text.size()) {
        length = 1;
        return lead;
    }
    if (length == 1)
        return lead;
    // The mask keeps the lead byte's payload and each later byte adds six bits: for C3 A9, 0xC3 &
    // 0x1F is 3, and 3 << 6 | 0x29 is 0xE9.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (byte(at + i) & 0x3F);
    return c;
}

}  // namespace

std::string TextEncodingName()
{
    const std::string name = CurrentName();
#ifdef _WIN32
    return name.empty() ? "the ANSI code page" : name;
#else
    return name.empty() ? "UTF-8" : name;
#endif
}

bool TextEncodingIsDefault()
{
    return CurrentName().empty();
}

bool SetTextEncoding(const std::string& name, std::string* error)
{
    if (!name.empty() && !TextEncodingKnown(name)) {
        if (error)
            *error = "the system knows no encoding \"" + OneLine(name) + "\"";
        return false;
    }
    CEncodingState& s = State();
    const std::lock_guard lock(s.mutex);
    // Marks the setting as read, so a later first use does not put the environment's value over
    // this name.
    s.bRead = true;
    s.strName = name;
    return true;
}

std::string TerminalText(std::string_view bytes)
{
    return DecodeText(bytes, CurrentName());
}

bool TextKeepsBytes(std::string_view bytes)
{
    return TerminalText(bytes) == bytes;
}

std::string TextWithHex(std::string_view bytes)
{
    std::string text = TerminalText(bytes);
    // Valid UTF-8 read as UTF-8 comes back unchanged and gets no hex; Korean text in cp949 decodes
    // to other bytes, so it does.
    if (text != bytes)
        text += " (hex: " + HexBytes(bytes) + ")";
    return text;
}

std::string HexBytes(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!hex.empty())
            hex += ' ';
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::optional<std::string> BytesFromHex(std::string_view hex)
{
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string bytes;
    // Each step covers two digits and a space, and only the last pair may lack the space. "56 45"
    // passes; "56 4" is refused at offset 3, where a digit is missing.
    for (std::size_t at = 0; at < hex.size(); at += 3) {
        if (at + 2 > hex.size() || (at + 2 < hex.size() && hex[at + 2] != ' '))
            return std::nullopt;
        const int high = digit(hex[at]), low = digit(hex[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    // The loop accepts "56 " because a space may follow a pair; HexBytes never ends in one, so it
    // is refused here.
    if (!hex.empty() && hex.back() == ' ')
        return std::nullopt;
    return bytes;
}

std::string VisibleText(std::string_view bytes)
{
    const std::string text = TerminalText(bytes);
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0, length = 1; at < text.size(); at += length) {
        // The tests look at whole code points, so a byte from 0x80 to 0x9F inside a longer
        // character is not taken for a C1 control.
        const char32_t c = CodePoint(text, at, length);
        // Control characters (C0, DEL, C1) and what did not decode.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFD)
            shown += '.';
        else
            shown.append(text, at, length);
    }
    return shown;
}

std::string OneLine(std::string_view text)
{
    std::string line(text);
    // Bytes of multi-byte characters are negative where char is signed; the test for c >= 0 leaves
    // them alone.
    for (char& c : line)
        if ((c >= 0 && c < 0x20) || c == 0x7F)
            c = '.';
    return line;
}

std::string XmlSafe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t at = 0, length = 1; at < text.size(); at += length) {
        const char32_t c = CodePoint(text, at, length);
        char escaped[12];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
        else if (c == 0xFFFE || c == 0xFFFF)
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
        else {
            safe.append(text, at, length);
            continue;
        }
        safe += escaped;
    }
    return safe;
}
