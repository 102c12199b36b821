// Any text handed to LinkOpen through the strict opening-string parser: fields in
// range when accepted, a reason when refused, and an accepted string formats back to
// one that parses to the same settings. The tool's own formatter is fed arbitrary
// port and baud texts too, and what it makes must parse as it was meant.
#include "OpeningString.h"
#include "PortTable.h"
#include "ReplyRules.h"
#include "Requests.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

bool SameSettings(const COpeningSettings& a, const COpeningSettings& b)
{
    return a.strPortName == b.strPortName && a.nPort == b.nPort && a.nBaud == b.nBaud &&
           a.cParity == b.cParity && a.nDataBits == b.nDataBits && a.nStopBits == b.nStopBits;
}

std::string Format(const COpeningSettings& s)
{
    return "\\\\.\\" + s.strPortName + "," + std::to_string(s.nBaud) + "," + s.cParity + "," +
           std::to_string(s.nDataBits) + "," + std::to_string(s.nStopBits);
}

void CheckParsed(std::string_view text)
{
    const COpeningParse parse = ParseOpeningString(text);
    if (!parse.Ok())
        return;
    const COpeningSettings& s = parse.settings;
    Require(s.nPort >= kFirstPort && s.nPort <= kLastPort);
    Require(CPortTable::PortNumber(s.strPortName) == s.nPort);
    Require(s.nBaud >= 1 && s.nBaud <= kMaxBaud);
    Require(s.cParity == 'N' || s.cParity == 'E' || s.cParity == 'O');
    Require(s.nDataBits >= 5 && s.nDataBits <= 8);
    Require(s.nStopBits == 1 || s.nStopBits == 2);

    const COpeningParse again = ParseOpeningString(Format(s));
    Require(again.Ok() && SameSettings(again.settings, s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckParsed(text);

    // The formatter, as entering test mode uses it: port box text (cut to its field)
    // and baud text, split at the first newline of the input.
    const std::size_t cut = text.find('\n');
    const std::string_view portText = text.substr(0, cut);
    const std::string_view baudText = cut == std::string_view::npos ? "" : text.substr(cut + 1);
    const std::string port = PortNameField(portText);
    Require(port.size() < static_cast<std::size_t>(kPortNameField));

    const std::string opening = OpeningString(port, baudText);
    Require(opening.size() <= static_cast<std::size_t>(kOpeningStringMax));
    const COpeningParse parse = ParseOpeningString(opening);
    if (parse.Ok()) {
        Require(parse.settings.strPortName == port);
        Require(parse.settings.cParity == 'N' && parse.settings.nDataBits == 8 &&
                parse.settings.nStopBits == 1);
    } else {
        Require(!parse.strError.empty());
    }
    CheckParsed(OpeningString(port, kTestModeBaud));
    return 0;
}
