/*
 * Turns the opening text of a port into settings, or into a message saying why it was refused.
 * ParseOpeningString strips the device prefix, splits the rest at its commas and passes the first
 * field to TakePortName; TakeLineSettings runs only once the name has passed. Both return an error
 * text, empty for success, and store each value as soon as it is accepted, so a refused string can
 * leave the settings partly filled.
 */
#include "OpeningString.h"

#include "PortTable.h"
#include "ReplyRules.h"

#include <charconv>
#include <optional>
#include <vector>

namespace {

// Empty fields are kept ("COM3,,N" gives three), and empty text gives one empty field, so
// fields[0] always exists. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> SplitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        // Leave before the prefix is removed: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (comma == std::string_view::npos)
            return fields;
        text.remove_prefix(comma + 1);
    }
}

// A decimal number of plain digits only: no sign, space or leading zero.
bool ParseDecimal(std::string_view field, std::uint32_t max, std::uint32_t& value)
{
    // Refusing a leading zero also refuses "0" itself, so an accepted value is at least 1.
    if (field.empty() || field.size() > 10 || field[0] == '0')
        return false;
    for (const char c : field)
        if (c < '0' || c > '9')
            return false;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
    // Ten digits can still overflow 32 bits: 4294967296 passes the length test and is caught here
    // through ec.
    if (ec != std::errc() || end != field.data() + field.size() || n > max)
        return false;
    value = n;
    return true;
}

std::string Quoted(std::string_view field)
{
    return "\"" + std::string(field) + "\"";
}

// The port's name into `s`; the error, or empty.
std::string TakePortName(std::string_view name, COpeningSettings& s)
{
    if (name.empty())
        return "no port is selected";
    const std::optional<int> port = CPortTable::PortNumber(std::string(name));
    if (!port)
        return Quoted(name) + " is not a port name from COM1 to COM255";
    s.strPortName = std::string(name);
    s.nPort = *port;
    return {};
}

// Baud rate, parity, data bits and stop bits into `s`; the error, or empty.
std::string TakeLineSettings(const std::vector<std::string_view>& fields, COpeningSettings& s)
{
    // The port name counts as a field too, hence five for four settings.
    if (fields.size() != 5)
        return "the line settings must be baud rate, parity, data bits and stop bits, as in COM3,38400,N,8,1";
    std::uint32_t baud = 0;
    if (!ParseDecimal(fields[1], kMaxBaud, baud))
        return "the baud rate " + Quoted(fields[1]) + " is not a number from 1 to " + std::to_string(kMaxBaud);
    s.nBaud = baud;
    const std::string_view parity = fields[2];
    if (parity != "N" && parity != "E" && parity != "O")
        return "the parity " + Quoted(parity) + " is not N, E or O";
    s.cParity = parity[0];
    std::uint32_t dataBits = 0;
    // The upper bound is tested inside ParseDecimal, the lower one here: "9" fails in the first,
    // "4" in the second.
    if (!ParseDecimal(fields[3], 8, dataBits) || dataBits < 5)
        return "the data bits " + Quoted(fields[3]) + " are not 5, 6, 7 or 8";
    s.nDataBits = static_cast<int>(dataBits);
    std::uint32_t stopBits = 0;
    if (!ParseDecimal(fields[4], 2, stopBits))
        return "the stop bits " + Quoted(fields[4]) + " are not 1 or 2";
    s.nStopBits = static_cast<int>(stopBits);
    return {};
}

}  // namespace

COpeningParse ParseOpeningString(std::string_view text)
{
    COpeningParse result;
    if (text.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
        result.strError = "the port to open is not given as \\\\.\\COMn";
        return result;
    }
    text.remove_prefix(kDevicePrefix.size());
    const std::vector<std::string_view> fields = SplitFields(text);
    // The name first, so that a later error can still say which port it was about.
    result.strError = TakePortName(fields[0], result.settings);
    if (result.strError.empty())
        result.strError = TakeLineSettings(fields, result.settings);
    return result;
}
