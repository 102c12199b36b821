#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Paths and text, one way for the whole program, and never throwing. Text is UTF-8.
// On Linux a path is the bytes the system gave, whatever the locale (LC_ALL=C
// included), and its text is those bytes; on Windows a path is UTF-16 and any name
// converts. std::filesystem's own conversions (wstring() and a path from a wide
// string on Linux, string() on Windows) go through a locale or code page and throw
// on a name it cannot hold, such as a Korean or accented folder.
std::filesystem::path PathFromText(std::string_view text);
// The path as text, for messages and for Qt (with '\\' on Windows).
std::string PathText(const std::filesystem::path& path);
// An environment setting as text (Windows: UTF-8 whatever the code page); nullopt
// when unset.
std::optional<std::string> EnvironmentText(const char* name);
