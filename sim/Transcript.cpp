/*
 * Formats the events of a simulator run as text lines. Bytes and Hidden build the tail of a line,
 * Note passes its text on, and Line alone writes, putting time, speed, direction and name in
 * front.
 */
#include "Transcript.h"

#include <algorithm>

CTranscript::CTranscript(std::FILE* file) : m_pFile(file), m_start(std::chrono::steady_clock::now()) {}

long long CTranscript::ElapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
        .count();
}

void CTranscript::Bytes(long baud, std::string_view direction, std::string_view name, std::string_view bytes,
                        std::string_view remark)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string rest;
    std::string printable;
    for (char c : bytes) {
        // Without the cast a byte from 0x80 up would be negative where char is signed, and the
        // shift would index outside kHex.
        const auto b = static_cast<unsigned char>(c);
        rest += kHex[b >> 4];
        rest += kHex[b & 15];
        rest += ' ';
        printable += (b >= 0x20 && b < 0x7f) ? c : '.';
    }
    // Bytes 02 41 give "02 41 |.A|": each unprintable byte shows as a dot, so the two parts stay
    // in step.
    rest += '|' + printable + '|';
    if (!remark.empty())
        rest += ' ' + std::string(remark);
    Line(baud, direction, name, rest);
}

void CTranscript::Hidden(long baud, std::string_view direction, std::string_view name, std::size_t count,
                         std::string_view remark)
{
    std::string rest = "(" + std::to_string(count) + " bytes, not shown)";
    if (!remark.empty())
        rest += ' ' + std::string(remark);
    Line(baud, direction, name, rest);
}

void CTranscript::Note(std::string_view name, std::string_view text)
{
    // Any negative speed is printed as "-".
    Line(-1, "note", name, std::string(text));
}

void CTranscript::Line(long baud, std::string_view direction, std::string_view name, const std::string& rest)
{
    const std::string speed = baud < 0 ? "-" : std::to_string(baud);
    std::string label(name);
    // Pads short names to 7 characters so that the columns line up; a longer name is kept whole,
    // never cut.
    label.resize(std::max<std::size_t>(label.size(), 7), ' ');
    std::fprintf(m_pFile, "%7lld ms %7s %s %s %s\n", ElapsedMs(), speed.c_str(), std::string(direction).c_str(),
                 label.c_str(), rest.c_str());
    std::fflush(m_pFile);
}
