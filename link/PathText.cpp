/*
 * Converts between text, paths and environment values, with one implementation of the same three
 * functions for Windows and one for other systems. On Windows everything passes through UTF-16 by
 * way of Wide and Utf8; elsewhere the bytes are handed on unchanged.
 */
#include "PathText.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {
std::wstring Wide(std::string_view text)
{
    // The conversion call reports a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call only measures. With an explicit length no terminator is needed or counted,
    // which suits a view; a failed measurement leaves the result empty.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                              nullptr);
    return text;
}
}  // namespace

fs::path PathFromText(std::string_view text)
{
    return fs::path(Wide(text));
}

std::string PathText(const fs::path& path)
{
    std::wstring wide = path.native();
    // Works on a copy, so "C:/a/b" reads "C:\a\b" while the path itself keeps its slashes.
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return Utf8(wide);
}

std::optional<std::string> EnvironmentText(const char* name)
{
    const wchar_t* value = ::_wgetenv(Wide(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return Utf8(value);
}

#else

fs::path PathFromText(std::string_view text)
{
    return fs::path(std::string(text));
}

std::string PathText(const fs::path& path)
{
    return path.native();
}

std::optional<std::string> EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer. A variable set
    // to nothing gives an empty string, not nullopt.
    return std::string(value);
}

#endif
