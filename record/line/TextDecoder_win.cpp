/*
 * Resolves an encoding name to a Windows code page and converts bytes from it to UTF-8 by way of
 * UTF-16. Both public functions look the name up through CodePage, so a name that
 * TextEncodingKnown rejects is one for which DecodeText answers with a replacement character for
 * each byte. Nothing is kept between calls.
 */
#include "TextDecoder.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace {

// Names as Linux's iconv spells them, for the Windows code page that holds them.
struct CCodePageName {
    const char* name;
    UINT codePage;
};
constexpr CCodePageName kNames[] = {
    {"utf-8", CP_UTF8},         {"utf8", CP_UTF8},           {"euc-kr", 51949},
    {"uhc", 949},               {"ks_c_5601-1987", 949},     {"shift_jis", 932},
    {"sjis", 932},              {"euc-jp", 20932},           {"gbk", 936},
    {"gb2312", 936},            {"gb18030", 54936},          {"big5", 950},
    {"latin1", 28591},          {"iso-8859-1", 28591},       {"iso-8859-15", 28605},
    {"koi8-r", 20866},          {"us-ascii", 20127},         {"ascii", 20127},
};

// The code page of a name: one of the above, "cpNNN", "windows-NNN", "ibmNNN" or a
// number; nothing for a name not known. (CP_ACP, the default, is 0 itself.)
std::optional<UINT> CodePage(const std::string& name)
{
    if (name.empty())
        return CP_ACP;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const CCodePageName& entry : kNames)
        if (lower == entry.name)
            return entry.codePage;
    // The empty prefix comes last and takes a bare number. "cp1251" leaves "1251" under the first
    // prefix; "cpfoo" is passed over there and again under the empty one, since its letters are
    // not digits.
    for (const std::string_view prefix : {"cp", "windows-", "ibm", ""}) {
        if (lower.rfind(prefix, 0) != 0)
            continue;
        const std::string digits = lower.substr(prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
            continue;
        const UINT page = static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
        if (IsValidCodePage(page))
            return page;
        // The number was readable but this system has no such page, which another prefix would not
        // change.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool TextEncodingKnown(const std::string& name)
{
    return CodePage(name).has_value();
}

std::string DecodeText(std::string_view bytes, const std::string& name)
{
    const std::optional<UINT> known = CodePage(name);
    if (!known) {
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            text += "\xEF\xBF\xBD";
        return text;
    }
    const UINT page = *known;
    // MultiByteToWideChar treats a length of 0 as an error, so empty input returns before it.
    if (bytes.empty())
        return {};
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 0x3FFFFFFF));
    // The call without a buffer only returns the length needed; the next one fills it. With
    // explicit lengths no terminating zero is counted, and with flags 0 bytes that do not decode
    // do not fail the call.
    const int wide = MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(page, 0, bytes.data(), size, text.data(), wide);
    const int utf8 = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(utf8), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), utf8, nullptr, nullptr);
    return out;
}
