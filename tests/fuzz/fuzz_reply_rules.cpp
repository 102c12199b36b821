// Any bytes the terminal may send, through the rules that turn a reply buffer into
// what the window shows: the text, the card verdict and the serial number.
#include "ReplyRules.h"
#include "Requests.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

// The bytes of buffer[0..size) up to the first zero, as the display must hold them.
bool IsTextOf(const std::string& text, const char* buffer, std::size_t size)
{
    return text.size() <= size && text.find('\0') == std::string::npos &&
           std::memcmp(text.data(), buffer, text.size()) == 0 &&
           (text.size() == size || buffer[text.size()] == '\0');
}

void CheckBuffer(const char* buffer, std::size_t size)
{
    Require(IsTextOf(ReplyText(buffer, size), buffer, size));

    const std::string verdict = CardVerdict(buffer, size);
    Require(verdict == kCardGood || verdict == kCardFail);
    Require((verdict == kCardGood) == (size >= 4 && std::memcmp(buffer, "GOOD", 4) == 0));

    // "<first field> / <second field>", each field at most 16 bytes up to its first zero.
    const std::string serial = SerialNumberText(buffer, size);
    const std::size_t field = kSerialFieldSize;
    const std::size_t firstSize = std::min(size, field);
    const std::size_t secondSize = size > field ? std::min(size - field, field) : 0;
    bool found = false;
    for (std::size_t k = 0; k <= std::min(firstSize, serial.size()) && !found; ++k) {
        if (serial.compare(k, 3, " / ") != 0)
            continue;
        const std::string first = serial.substr(0, k);
        const std::string second = serial.substr(k + 3);
        found = IsTextOf(first, buffer, firstSize) && second.size() <= field &&
                IsTextOf(second, buffer + firstSize, secondSize);
    }
    Require(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that AddressSanitizer catches any read past its end.
    const std::unique_ptr<char[]> exact(new char[size]);
    if (size > 0)
        std::memcpy(exact.get(), data, size);
    CheckBuffer(exact.get(), size);

    // As the dialog reads replies: a zero-filled 64-byte buffer holding what arrived.
    char reply[kReplySize] = {};
    std::memcpy(reply, data, std::min<std::size_t>(size, sizeof reply));
    CheckBuffer(reply, sizeof reply);
    Require(ReplyText(reply, sizeof reply).size() <= sizeof reply);
    return 0;
}
