#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text handed to LinkOpen: "\\.\COMn,BAUD,PARITY,DATABITS,STOPBITS",
// e.g. "\\.\COM3,38400,N,8,1". Parsed strictly: anything else opens nothing.

// Highest baud rate accepted; far above any terminal, and it keeps the value
// well inside the int the serial port takes.
inline constexpr std::uint32_t kMaxBaud = 4000000;

struct COpeningSettings {
    std::string strPortName;  // as written ("COM3"); also kept when a later field is wrong
    int nPort = 0;            // 1..255
    std::uint32_t nBaud = 0;  // 1..kMaxBaud
    char cParity = 'N';       // 'N', 'E' or 'O'
    int nDataBits = 8;        // 5..8
    int nStopBits = 1;        // 1 or 2
};

struct COpeningParse {
    COpeningSettings settings;
    std::string strError;  // why the string was refused, for the user; empty when valid
    bool Ok() const { return strError.empty(); }
};

// Pure: no I/O and no shared state, so any text may be thrown at it.
COpeningParse ParseOpeningString(std::string_view text);
