// The opening string handed to LinkOpen is parsed strictly: anything but
// "\\.\COMn,BAUD,N|E|O,5-8,1|2" opens nothing and says why.
#include "OpeningString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The accepted rows sit on the limits: ports 1 and 255, bauds 1 and 4000000, 5 and 8 data bits, 1
// and 2 stop bits. With the refused rows of the next test (COM0, COM256, 4000001, 4 and 9 data
// bits) they pin each range from both sides. A lower-case "com" is accepted too, though a
// lower-case parity letter is not.
TEST(OpeningString, ValidStringsGiveTheirSettings)
{
    // Rows fill these members by position, so the order here must match the rows.
    struct Case {
        std::string text;
        int port;
        std::uint32_t baud;
        char parity;
        int dataBits, stopBits;
    } const cases[] = {
        {"\\\\.\\COM3,38400,N,8,1", 3, 38400, 'N', 8, 1},
        {"\\\\.\\COM12,115200,N,8,1", 12, 115200, 'N', 8, 1},
        {"\\\\.\\COM1,1,E,5,2", 1, 1, 'E', 5, 2},
        {"\\\\.\\com255,4000000,O,7,1", 255, 4000000, 'O', 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const COpeningParse p = ParseOpeningString(c.text);
        // A refused row ends the whole test here, as its settings would mean nothing to the checks
        // below.
        ASSERT_TRUE(p.Ok()) << p.strError;
        EXPECT_EQ(p.settings.nPort, c.port);
        EXPECT_EQ(p.settings.nBaud, c.baud);
        EXPECT_EQ(p.settings.cParity, c.parity);
        EXPECT_EQ(p.settings.nDataBits, c.dataBits);
        EXPECT_EQ(p.settings.nStopBits, c.stopBits);
    }
}

TEST(OpeningString, MalformedStringsAreRefusedWithAReason)
{
    using namespace std::string_literals;
    struct Case {
        // A std::string, because two rows carry a NUL inside: as a C string, "...,N,8,1\0" would
        // end early and look like a valid opening string.
        std::string text;
        std::string reasonPart;  // the reason names what is wrong
        // Even a refused string keeps the name once it has passed: "\\.\COM3,0,N,8,1" fails on its
        // baud rate but still gives "COM3", while "\\.\COM256,..." gives nothing.
        std::string port;        // the port named, when the name itself was fine
    } const cases[] = {
        // An empty port box gives an empty name.
        {"\\\\.\\,115200,N,8,1", "no port is selected", ""},
        {"\\\\.\\,38400,N,8,1", "no port is selected", ""},
        {"", "\\\\.\\COMn", ""},
        {"COM3,38400,N,8,1", "\\\\.\\COMn", ""},
        {"\\\\.COM3,38400,N,8,1", "\\\\.\\COMn", ""},
        {"\\\\.\\COM0,38400,N,8,1", "\"COM0\"", ""},
        {"\\\\.\\COM256,38400,N,8,1", "\"COM256\"", ""},
        {"\\\\.\\COM03,38400,N,8,1", "\"COM03\"", ""},
        {"\\\\.\\COM-1,38400,N,8,1", "\"COM-1\"", ""},
        {"\\\\.\\LPT1,38400,N,8,1", "\"LPT1\"", ""},
        {"\\\\.\\COM3 ,38400,N,8,1", "\"COM3 \"", ""},
        {"\\\\.\\COM3", "line settings", "COM3"},
        {"\\\\.\\COM3,38400,N,8", "line settings", "COM3"},
        {"\\\\.\\COM3,38400,N,8,1,", "line settings", "COM3"},
        {"\\\\.\\COM3,38400,N,8,1,X", "line settings", "COM3"},
        {"\\\\.\\COM3,,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3,0,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3,-9600,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3,+9600,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3,09600,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3, 9600,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3,9600.0,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3,4000001,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3,4294967296,N,8,1", "baud rate", "COM3"},  // wraps to 0 in 32 bits
        {"\\\\.\\COM3,99999999999999999999,N,8,1", "baud rate", "COM3"},
        {"\\\\.\\COM3,38400,n,8,1", "parity", "COM3"},
        {"\\\\.\\COM3,38400,M,8,1", "parity", "COM3"},
        {"\\\\.\\COM3,38400,NN,8,1", "parity", "COM3"},
        {"\\\\.\\COM3,38400,,8,1", "parity", "COM3"},
        {"\\\\.\\COM3,38400,N,4,1", "data bits", "COM3"},
        {"\\\\.\\COM3,38400,N,9,1", "data bits", "COM3"},
        {"\\\\.\\COM3,38400,N,08,1", "data bits", "COM3"},
        {"\\\\.\\COM3,38400,N,8,0", "stop bits", "COM3"},
        {"\\\\.\\COM3,38400,N,8,3", "stop bits", "COM3"},
        {"\\\\.\\COM3,38400,N,8,1.5", "stop bits", "COM3"},
        {"\\\\.\\COM3,38400,N,8,1\0"s, "stop bits", "COM3"},
        {"\\\\.\\COM3\0,38400,N,8,1"s, "COM1 to COM255", ""},
    };
    for (const Case& c : cases) {
        // Printed in escaped form, so that a NUL or a trailing space shows in the failure message.
        SCOPED_TRACE(testing::PrintToString(c.text));
        const COpeningParse p = ParseOpeningString(c.text);
        EXPECT_FALSE(p.Ok());
        // A substring match leaves the wording around it free; an empty reasonPart would match any
        // message, so each row needs one.
        EXPECT_NE(p.strError.find(c.reasonPart), std::string::npos) << p.strError;
        EXPECT_EQ(p.settings.strPortName, c.port);
    }
}

}  // namespace
