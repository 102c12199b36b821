// Any value of the entry-code setting: accepted exactly as given when it is 1 to 32
// printable ASCII characters, refused otherwise with a message that never carries it.
#include "EntryCode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The environment hands over a C string: it ends at the first zero byte.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string value = raw.substr(0, raw.find('\0'));

    bool valid = !value.empty() && value.size() <= 32;
    for (unsigned char c : value)
        valid = valid && c >= 0x20 && c <= 0x7e;

    const CEntryCodeSetting setting = ParseEntryCode(raw.c_str());
    if (valid) {
        Require(setting.error.empty());
        Require(setting.code == value);
    } else {
        // One fixed message for every refused value: nothing of the value leaks into it.
        static const std::string refused = ParseEntryCode("").error;
        Require(!refused.empty() && setting.error == refused);
        Require(setting.error.find(kEntryCodeSetting) != std::string::npos);
        Require(setting.code.empty());
    }
    return 0;
}
