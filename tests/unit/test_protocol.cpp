// Request bytes, reply rules, opening strings, the entry-code setting and the port table.
#include "EntryCode.h"
#include "PortTable.h"
#include "ReplyRules.h"
#include "RequestBytes.h"
#include "Requests.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

// Checks the protocol helpers directly, without a dialog or a link: request bytes, the reading of
// reply buffers, opening strings, the entry-code setting and the mapping of port numbers to
// devices. Replies may hold zero bytes or fill the buffer with no zero at all, so the cases use
// std::string literals with the s suffix and pass sizes explicitly. The port table has different
// built-in names on Windows and elsewhere, so one of two tests is compiled for it.
TEST(Requests, BytesAndCounts)
{
    for (const CRequestBytes& c : kRequestBytes)
        EXPECT_EQ(std::string(c.request), c.bytes) << c.bytes;
    EXPECT_EQ(std::string(req::Leave), kLeaveBytes);
}

TEST(ReplyRules, TextStopsAtFirstZeroAndNeverPastTheBuffer)
{
    // All 64 bytes are filled and no zero follows, so a reader that ignored the size would run
    // past the array.
    char full[64];
    for (char& ch : full)
        ch = 'x';
    EXPECT_EQ(ReplyText(full, sizeof full), std::string(64, 'x'));

    // The s suffix keeps the zero and the "tail" behind it in the string; a plain literal would
    // end at the zero and prove nothing.
    const std::string withControls = "V1.0\r\n\x01\xff\0tail"s;
    EXPECT_EQ(ReplyText(withControls.data(), withControls.size()), "V1.0\r\n\x01\xff"s);
    EXPECT_EQ(ReplyText("\0abc", 4), "");
}

TEST(ReplyRules, CardVerdict)
{
    // Only the first four bytes decide, and case counts: "GOODBYE" passes, while " GOOD" is
    // shifted by one and fails.
    struct Case {
        std::string reply;
        const char* verdict;
    } cases[] = {
        {"GOOD"s, "GOOD"}, {"GOODBYE"s, "GOOD"}, {"GOO\0"s, "FAIL"}, {"good"s, "FAIL"},
        {"FAIL"s, "FAIL"}, {" GOOD"s, "FAIL"},   {"G"s, "FAIL"},
    };
    for (const Case& c : cases) {
        // copy adds no terminator, so the zeroed buffer supplies the bytes after a short reply.
        char buffer[64] = {};
        c.reply.copy(buffer, c.reply.size());
        EXPECT_EQ(CardVerdict(buffer, sizeof buffer), c.verdict) << c.reply;
    }
}

TEST(ReplyRules, SerialNumber)
{
    // The reply is two fields of 16 bytes, each ending early at a zero. In the third row, "SN1"
    // and 13 zeros fill the first field, so "R2" starts at offset 16.
    struct Case {
        std::string reply;
        std::string shown;
    } cases[] = {
        {"1234567890ABCDEFREV2"s, "1234567890ABCDEF / REV2"},
        {""s, " / "},
        {"SN1\0\0\0\0\0\0\0\0\0\0\0\0\0R2"s, "SN1 / R2"},
        // Only 32 bytes count: the rest of the buffer is ignored.
        {std::string(16, 'A') + std::string(16, 'B') + "CCCC", std::string(16, 'A') + " / " + std::string(16, 'B')},
    };
    for (const Case& c : cases) {
        char buffer[64] = {};
        c.reply.copy(buffer, c.reply.size());
        EXPECT_EQ(SerialNumberText(buffer, sizeof buffer), c.shown);
    }
}

TEST(ReplyRules, OpeningStrings)
{
    EXPECT_EQ(OpeningString("COM12", "19200"), "\\\\.\\COM12,19200,N,8,1");
    EXPECT_EQ(OpeningString("COM12", 115200), "\\\\.\\COM12,115200,N,8,1");
    EXPECT_EQ(OpeningString("", "57600"), "\\\\.\\,57600,N,8,1");
    // The name is cut to 15 characters: 18 go in and the last three are dropped.
    EXPECT_EQ(PortNameField("COM123456789012345"), "COM123456789012");
}

TEST(EntryCode, Setting)
{
    EXPECT_EQ(ParseEntryCode(nullptr).code, "@@@5193@@@");
    EXPECT_TRUE(ParseEntryCode(nullptr).error.empty());
    // Space and "~" are the first and last printable ASCII characters, so both ends of the
    // accepted range are covered.
    EXPECT_EQ(ParseEntryCode("ABC 123~").code, "ABC 123~");
    EXPECT_EQ(ParseEntryCode(std::string(32, '@').c_str()).code, std::string(32, '@'));
    // 33 characters is one more than the longest accepted code; the tab, the two bytes above 0x7F
    // and DEL fall outside printable ASCII.
    for (const std::string& bad : {""s, std::string(33, 'a'), "tab\there"s, "caf\xc3\xa9"s, "del\x7f"s}) {
        const CEntryCodeSetting s = ParseEntryCode(bad.c_str());
        EXPECT_TRUE(s.code.empty());
        EXPECT_NE(s.error.find("DORVA4_ENTRY_CODE"), std::string::npos);
        // Searching for an empty string succeeds in any text, so that case has to skip the check.
        if (!bad.empty()) {
            EXPECT_EQ(s.error.find(bad), std::string::npos) << "the error must not show the value";
        }
    }
}

#ifdef _WIN32
TEST(PortTable, WindowsDeviceNames)
{
    const CPortTable table;
    EXPECT_EQ(table.Device(1), "\\\\.\\COM1");
    EXPECT_EQ(table.Device(10), "\\\\.\\COM10");
    EXPECT_EQ(table.Device(255), "\\\\.\\COM255");
    for (int n : {0, 256, -1})
        EXPECT_FALSE(table.Device(n)) << n;
}
#else
TEST(PortTable, BuiltInRanges)
{
    // The rows are the first and last number of each range. The device index is the number minus
    // the first of its range, so 64 gives 64 - 33 = 31, ttyUSB31. Nothing is mapped from 129 up.
    const CPortTable table;
    struct Case {
        int n;
        const char* device;
    } cases[] = {
        {1, "/dev/ttyS0"},     {32, "/dev/ttyS31"},    {33, "/dev/ttyUSB0"}, {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"},  {96, "/dev/ttyACM31"},  {97, "/dev/ttyAMA0"}, {112, "/dev/ttyAMA15"},
        {113, "/dev/rfcomm0"}, {128, "/dev/rfcomm15"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.Device(c.n), c.device) << c.n;
    for (int n : {0, 129, 200, 255, 256, -1})
        EXPECT_FALSE(table.Device(n)) << n;
}
#endif

TEST(PortTable, FolderMapsEveryNumberAndNothingElse)
{
    // With a folder given, the built-in ranges no longer apply: 255 now has a device on every
    // platform, while 0 and 256 stay out of range.
    const CPortTable table("/tmp/ports");
    EXPECT_EQ(table.Device(1), "/tmp/ports/COM1");
    EXPECT_EQ(table.Device(255), "/tmp/ports/COM255");
    EXPECT_FALSE(table.Device(0));
    EXPECT_FALSE(table.Device(256));
}

TEST(PortTable, PortNames)
{
    EXPECT_EQ(CPortTable::PortNumber("COM1"), 1);
    EXPECT_EQ(CPortTable::PortNumber("com255"), 255);
    // The number must be plain digits from 1 to 255, with no leading zero, sign or trailing space;
    // the prefix may be in lower case, as above.
    for (const char* bad : {"", "COM", "COM0", "COM256", "COM01", "COM+1", "COM1 ", "LPT1", "COM1000", "/dev/ttyS0"})
        EXPECT_FALSE(CPortTable::PortNumber(bad)) << bad;
}
