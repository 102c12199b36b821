#pragma once

#include <optional>
#include <string>

// The test-mode entry code is an access code the terminal recognises. It is a
// setting (environment variable DORVA4_ENTRY_CODE) with the factory value as its
// default. Never show or log its value.
inline constexpr const char* kEntryCodeSetting = "DORVA4_ENTRY_CODE";

struct CEntryCodeSetting {
    std::string code;    // valid when error is empty
    std::string error;   // names the setting, never its value
};

// Validates a setting value: 1 to 32 printable ASCII characters. A null value
// means the setting is absent and yields the factory default.
CEntryCodeSetting ParseEntryCode(const char* value);

// ParseEntryCode(getenv(kEntryCodeSetting)).
CEntryCodeSetting EntryCodeFromEnvironment();
