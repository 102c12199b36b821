#pragma once

#include <span>
#include <string>

// One exit status of a command and what it means, as its --help says it.
struct CExitStatus {
    int code;
    const char* meaning;   // may hold line ends
};

// The statuses as --help lists them: "<indent>CODE  meaning", a meaning's further
// lines lined up under its first.
inline std::string ExitStatusLines(std::span<const CExitStatus> statuses, const std::string& indent)
{
    std::string text;
    for (const CExitStatus& status : statuses) {
        const std::string code = std::to_string(status.code);
        const std::string under = "\n" + indent + std::string(code.size() + 2, ' ');
        text += indent + code + "  ";
        for (const char* c = status.meaning; *c != '\0'; ++c)
            text += *c == '\n' ? under : std::string(1, *c);
        text += "\n";
    }
    return text;
}
