#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How replies become display bytes, and how opening strings are formed.
// Everything here is bytes in, bytes out: no character conversion.

// The bytes of `buffer` up to its first zero byte, never past `size`.
std::string ReplyText(const char* buffer, std::size_t size);

// "GOOD" when the first four bytes are exactly G O O D, else "FAIL".
std::string CardVerdict(const char* buffer, std::size_t size);
inline constexpr std::string_view kCardGood = "GOOD";
inline constexpr std::string_view kCardFail = "FAIL";
inline constexpr std::string_view kCardTimeout = "Timeout";
inline constexpr std::string_view kWaitIcCard = "Wait IC Card...";
inline constexpr std::string_view kWaitMsCard = "Wait MS Card...";

// First 16-byte field, " / ", second 16-byte field (each up to its first zero).
std::string SerialNumberText(const char* buffer, std::size_t size);

// The port name as held in its 16-byte field: at most 15 bytes.
std::string PortNameField(std::string_view portText);

// What names a port as a device path: "\\.\" before "COM3".
inline constexpr std::string_view kDevicePrefix = "\\\\.\\";
// "COM3" of "\\.\COM3"; any other text as it is.
inline std::string_view WithoutDevicePrefix(std::string_view path)
{
    return path.starts_with(kDevicePrefix) ? path.substr(kDevicePrefix.size()) : path;
}

// "\\.\<port>,<baud>,N,8,1", cut to at most 63 characters.
std::string OpeningString(std::string_view portName, std::string_view baudText);
std::string OpeningString(std::string_view portName, int baud);
