#pragma once

#include <string>

// The program's name, as its messages on standard error begin with it.
inline constexpr const char* kProgramName = "DORVA4_Test";

// "DORVA4_Test: text" and a line end: one message of the program's own.
inline std::string ProgramMessage(const std::string& text)
{
    return std::string(kProgramName) + ": " + text + "\n";
}
