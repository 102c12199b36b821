// Port discovery: which numbers are listed, in what order, and what a failed
// open means on each system.
#include "ScanPorts.h"

#include "PtyFixture.h"

#include "NativeSerialLink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <vector>

namespace {

std::vector<int> Scan(const CPortTable& table, const OpenProbe& probe = SystemProbe)
{
    std::uint8_t out[256] = {};
    const int count = ScanPorts(table, out, probe);
    return std::vector<int>(out, out + std::max(count, 0));
}

TEST(ScanPorts, ErrorCodesThatMeanThePortIsThere)
{
    struct UnixCase {
        int err;
        bool present;
    } const unixCases[] = {
        {EBUSY, true},  {EACCES, true},    {EPERM, true},  {ENOENT, false}, {ENXIO, false},
        {ENODEV, false}, {EIO, false},     {ENOTDIR, false}, {ENOTTY, false}, {ELOOP, false},
        {EISDIR, false}, {EAGAIN, false},  {0xFFFF, false},
    };
    for (const UnixCase& c : unixCases)
        EXPECT_EQ(UnixErrorMeansPresent(c.err), c.present) << "errno " << c.err;

    struct WinCase {
        unsigned long code;
        bool present;
    } const winCases[] = {
        {5, true},  {31, true}, {32, true},  {121, true},  // denied, not functioning, sharing, timeout
        {2, false}, {3, false}, {6, false}, {21, false}, {87, false}, {1167, false}, {0xFFFFFFFFul, false},
    };
    for (const WinCase& c : winCases)
        EXPECT_EQ(WindowsErrorMeansPresent(c.code), c.present) << "code " << c.code;
}

// With an injected probe: every number 1..255 and only those, in ascending order;
// busy and not-permitted ports are listed, missing ones are not.
TEST(ScanPorts, ProbesEveryNumberInOrderAndRecordsThePresentOnes)
{
    const CPortTable table("/ports");
    std::vector<std::string> probed;
    const auto probe = [&](const std::string& device) {
        probed.push_back(device);
        if (device == "/ports/COM1" || device == "/ports/COM255")
            return 0;
        if (device == "/ports/COM3")
            return EACCES;
        if (device == "/ports/COM4")
            return EBUSY;
        if (device == "/ports/COM7")
            return EIO;
        return ENOENT;
    };
    EXPECT_EQ(Scan(table, probe), (std::vector<int>{1, 3, 4, 255}));
    ASSERT_EQ(probed.size(), 255u);
    for (int n = 1; n <= 255; ++n)
        EXPECT_EQ(probed[static_cast<std::size_t>(n - 1)], "/ports/COM" + std::to_string(n));
}

TEST(ScanPorts, EveryNumberPresentFillsAll255Entries)
{
    std::uint8_t out[256];
    std::fill(std::begin(out), std::end(out), 0xEE);
    const int count = ScanPorts(CPortTable("/ports"), out, [](const std::string&) { return 0; });
    ASSERT_EQ(count, 255);
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(out[i], i + 1);
    EXPECT_EQ(out[255], 0xEE);  // nothing written past the 255 numbers
}

TEST(ScanPorts, NothingFoundLeavesTheTableAlone)
{
    std::uint8_t out[256];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(ScanPorts(CPortTable("/ports"), out, [](const std::string&) { return ENOENT; }), 0);
    for (const std::uint8_t b : out)
        ASSERT_EQ(b, 0xEE);
}

// The built-in table maps only some numbers; the others never reach the system.
TEST(ScanPorts, UnmappedNumbersAreNotProbed)
{
    std::vector<std::string> probed;
    Scan(CPortTable(), [&](const std::string& device) {
        probed.push_back(device);
        return ENOENT;
    });
    const CPortTable table;
    std::vector<std::string> mapped;
    for (int n = 1; n <= 255; ++n)
        if (const auto device = table.Device(n))
            mapped.push_back(*device);
    EXPECT_EQ(probed, mapped);
#ifndef _WIN32
    EXPECT_EQ(probed.size(), 128u);
    EXPECT_EQ(probed.front(), "/dev/ttyS0");
    EXPECT_EQ(probed.back(), "/dev/rfcomm15");
#endif
}

// The real probe on a port folder: terminals are listed, missing devices, plain
// files and folders are not, and probing holds nothing open afterwards.
TEST(ScanPorts, RealFolderListsOnlyTerminalsThatExist)
{
    CPty com2, com9;
    CPortFolder folder;
    folder.Link(2, com2.SlavePath());
    folder.Link(9, com9.SlavePath());
    folder.Link(5, folder.Path() + "/missing");  // dangling link
    folder.Link(6, "/dev/null");                // a device, but not a terminal
    std::ofstream(folder.Entry(7)) << "not a port";
    std::filesystem::create_directory(folder.Entry(8));
    folder.Link(10, "/proc/self/nonexistent/x");

    EXPECT_EQ(Scan(CPortTable(folder.Path())), (std::vector<int>{2, 9}));

    // Probing did not take the port: the master still sees its slave as open and
    // unlocked, so the terminal side is as it was.
    int exclusive = -1;
    ASSERT_EQ(::ioctl(com2.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

TEST(ScanPorts, EmptyOrMissingFolderFindsNothing)
{
    CPortFolder folder;
    EXPECT_TRUE(Scan(CPortTable(folder.Path())).empty());
    EXPECT_TRUE(Scan(CPortTable(folder.Path() + "/gone")).empty());
}

// A port the link holds open (exclusively) is still listed: for other users the
// probe fails as busy, for root it opens; either way it is there.
TEST(ScanPorts, PortHeldByTheLinkIsStillListed)
{
    CPty com1, com3, com4;
    CPortFolder folder;
    folder.SetAsPortDir();
    folder.Link(1, com1.SlavePath());
    folder.Link(3, com3.SlavePath());
    folder.Link(4, com4.SlavePath());

    CNativeSerialLink link;
    ASSERT_EQ(link.LinkOpen("\\\\.\\COM4,115200,N,8,1"), 0) << link.LinkLastFailure().reason;
    std::uint8_t table[256] = {};
    ASSERT_EQ(link.ScanPorts(table), 3);
    EXPECT_EQ(std::vector<int>(table, table + 3), (std::vector<int>{1, 3, 4}));

    // The scan left the link's port working.
    ASSERT_EQ(link.LinkSend(3, "VER"), 3);
    EXPECT_EQ(com4.Read(3), "VER");
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
