/*
 * Cuts raw reply buffers down to display text and builds the string that opens a port. The
 * functions keep no state, and the serial-number fields go through the same cut at the first zero
 * byte as any other reply.
 */
#include "ReplyRules.h"

#include "Requests.h"

#include <algorithm>
#include <cstring>

std::string ReplyText(const char* buffer, std::size_t size)
{
    const char* end = std::find(buffer, buffer + size, '\0');
    return std::string(buffer, end);
}

std::string CardVerdict(const char* buffer, std::size_t size)
{
    // Compared as one four-byte value: "GOO" followed by a zero is a failure.
    const bool good = size >= 4 && std::memcmp(buffer, "GOOD", 4) == 0;
    return std::string(good ? kCardGood : kCardFail);
}

std::string SerialNumberText(const char* buffer, std::size_t size)
{
    // With size 20 the first field takes 16 bytes and the second the remaining 4; with size 10 the
    // second is empty and the text ends in " / ".
    const std::size_t first = std::min<std::size_t>(size, kSerialFieldSize);
    const std::size_t second = size > first ? std::min<std::size_t>(size - first, kSerialFieldSize) : 0;
    return ReplyText(buffer, first) + " / " + ReplyText(buffer + first, second);
}

std::string PortNameField(std::string_view portText)
{
    return std::string(portText.substr(0, kPortNameField - 1));
}

std::string OpeningString(std::string_view portName, std::string_view baudText)
{
    std::string s(kDevicePrefix);
    s.append(portName).append(",").append(baudText).append(",N,8,1");
    if (s.size() > static_cast<std::size_t>(kOpeningStringMax))
        s.resize(kOpeningStringMax);
    return s;
}

std::string OpeningString(std::string_view portName, int baud)
{
    return OpeningString(portName, std::to_string(baud));
}
