/*
 * Turns the entry-code setting into either a usable code or an error text, never both. The
 * environment reader hands getenv's result straight on, so an unset variable arrives as null and
 * gives the factory code, while a set but empty one is refused.
 */
#include "EntryCode.h"

#include <cstdlib>
#include <cstring>

namespace {
// Factory entry code of the terminal: three '@', four digits, three '@'.
constexpr const char* kFactoryEntryCode = "@@@5193@@@";
constexpr std::size_t kEntryCodeMax = 32;
}  // namespace

CEntryCodeSetting ParseEntryCode(const char* value)
{
    if (value == nullptr)
        return {kFactoryEntryCode, {}};
    const std::size_t n = std::strlen(value);
    bool printable = n >= 1 && n <= kEntryCodeMax;
    for (std::size_t i = 0; printable && i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        printable = c >= 0x20 && c <= 0x7e;
    }
    if (!printable)
        return {{}, std::string(kEntryCodeSetting) +
                        " must be 1 to 32 printable ASCII characters; unset it to use the terminal's factory code."};
    return {value, {}};
}

CEntryCodeSetting EntryCodeFromEnvironment()
{
    return ParseEntryCode(std::getenv(kEntryCodeSetting));
}
