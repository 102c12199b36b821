#include "OpeningString.h"

#include "PortTable.h"
#include "ReplyRules.h"

#include <charconv>
#include <vector>

namespace {

std::vector<std::string_view> SplitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return fields;
        text.remove_prefix(comma + 1);
    }
}

// A decimal number of plain digits only: no sign, space or leading zero.
bool ParseDecimal(std::string_view field, std::uint32_t max, std::uint32_t& value)
{
    if (field.empty() || field.size() > 10 || field[0] == '0')
        return false;
    for (const char c : field)
        if (c < '0' || c > '9')
            return false;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
    if (ec != std::errc() || end != field.data() + field.size() || n > max)
        return false;
    value = n;
    return true;
}

std::string Quoted(std::string_view field)
{
    return "\"" + std::string(field) + "\"";
}
}  // namespace

COpeningParse ParseOpeningString(std::string_view text)
{
    COpeningParse result;
    COpeningSettings& s = result.settings;

    if (text.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
        result.strError = "the port to open is not given as \\\\.\\COMn";
        return result;
    }
    text.remove_prefix(kDevicePrefix.size());
    const std::vector<std::string_view> fields = SplitFields(text);

    // The name first, so that a later error can still say which port it was about.
    const std::string_view name = fields[0];
    if (name.empty()) {
        result.strError = "no port is selected";
        return result;
    }
    const std::optional<int> port = CPortTable::PortNumber(std::string(name));
    if (!port) {
        result.strError = Quoted(name) + " is not a port name from COM1 to COM255";
        return result;
    }
    s.strPortName = std::string(name);
    s.nPort = *port;

    if (fields.size() != 5) {
        result.strError =
            "the line settings must be baud rate, parity, data bits and stop bits, "
            "as in COM3,38400,N,8,1";
        return result;
    }

    std::uint32_t baud = 0;
    if (!ParseDecimal(fields[1], kMaxBaud, baud)) {
        result.strError = "the baud rate " + Quoted(fields[1]) + " is not a number from 1 to " +
                          std::to_string(kMaxBaud);
        return result;
    }
    s.nBaud = baud;

    const std::string_view parity = fields[2];
    if (parity != "N" && parity != "E" && parity != "O") {
        result.strError = "the parity " + Quoted(parity) + " is not N, E or O";
        return result;
    }
    s.cParity = parity[0];

    std::uint32_t dataBits = 0;
    if (!ParseDecimal(fields[3], 8, dataBits) || dataBits < 5) {
        result.strError = "the data bits " + Quoted(fields[3]) + " are not 5, 6, 7 or 8";
        return result;
    }
    s.nDataBits = static_cast<int>(dataBits);

    std::uint32_t stopBits = 0;
    if (!ParseDecimal(fields[4], 2, stopBits)) {
        result.strError = "the stop bits " + Quoted(fields[4]) + " are not 1 or 2";
        return result;
    }
    s.nStopBits = static_cast<int>(stopBits);
    return result;
}
