// Port discovery on Windows: the real probe of \\.\COMn against COM ports that Wine
// puts in front of Linux pseudo-terminals (WinePeer.h). The probe reads the
// system's list of COM names; under Wine that list is its dosdevices folder.
#include "NativeSerialLink.h"
#include "ScanPorts.h"

#include "WinePeer.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<int> Scan()
{
    std::uint8_t out[256] = {};
    const int count = ScanPorts(CPortTable(), out);
    return std::vector<int>(out, out + std::max(count, 0));
}

bool Listed(const std::vector<int>& ports, int n)
{
    return std::find(ports.begin(), ports.end(), n) != ports.end();
}

class ScanPortsWinTest : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_PEER(); }
};

// What the probe answers for each kind of COM port, and what that error means.
TEST_F(ScanPortsWinTest, ProbeAnswersAndTheirMeaning)
{
    CPeerPort free, missing, dangling, gone;
    missing.Link("none");
    dangling.Link("missing");
    gone.HangUp();  // the pty's holder went away

    EXPECT_EQ(SystemProbe(free.Device()), 0);
    for (CPeerPort* port : {&missing, &dangling}) {
        const int code = SystemProbe(port->Device());
        SCOPED_TRACE(port->Name());
        EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(ProbeErrorMeansPresent(code));
    }
    const int goneCode = SystemProbe(gone.Device());
    EXPECT_NE(goneCode, 0) << "a hung-up pty is no port";
    EXPECT_FALSE(ProbeErrorMeansPresent(goneCode)) << goneCode;
}

// The real scan over \\.\COM1..COM255: pty-backed ports are listed in ascending
// order, a port whose device went away is not, and a port held open by the link
// is still listed.
TEST_F(ScanPortsWinTest, ListsThePortsThatExistInOrder)
{
    CPeerPort a, b, c;
    c.Link("none");
    const std::vector<int> found = Scan();
    EXPECT_TRUE(Listed(found, a.Com()));
    EXPECT_TRUE(Listed(found, b.Com()));
    EXPECT_FALSE(Listed(found, c.Com()));
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());

    CNativeSerialLink link;
    ASSERT_EQ(link.LinkOpen(a.Opening()), 0) << link.LinkLastFailure().reason;
    EXPECT_TRUE(Listed(Scan(), a.Com())) << "a port in use is listed";
    // The scan holds nothing afterwards: the link's port still works.
    EXPECT_EQ(link.LinkSend(3, "VER"), 3);
    EXPECT_EQ(a.Read(3), "VER");

    // The link's own scan is the same.
    std::uint8_t table[256] = {};
    const int count = link.ScanPorts(table);
    EXPECT_TRUE(Listed(std::vector<int>(table, table + std::max(count, 0)), b.Com()));
}

// The scan decides from the list of COM names and opens no port, free or held:
// an open gives a free port a DTR/RTS pulse, and a Bluetooth port a connection
// attempt that blocks for seconds. The pty's side counts every open.
TEST_F(ScanPortsWinTest, ScanOpensNoPort)
{
    CPeerPort free, held, gone;
    CNativeSerialLink link;
    ASSERT_EQ(link.LinkOpen(held.Opening()), 0) << link.LinkLastFailure().reason;
    gone.Link("none");
    EXPECT_EQ(free.Opens(), 0);
    EXPECT_GE(held.Opens(), 1) << "the counter sees the link's open";

    EXPECT_EQ(SystemComListed(free.Name()), EComListed::Listed);
    EXPECT_EQ(SystemComListed(held.Name()), EComListed::Listed);
    EXPECT_EQ(SystemComListed(gone.Name()), EComListed::NotListed);
    const std::vector<int> found = Scan();
    EXPECT_TRUE(Listed(found, free.Com()));
    EXPECT_TRUE(Listed(found, held.Com())) << "a port in use is listed";
    EXPECT_FALSE(Listed(found, gone.Com()));
    EXPECT_EQ(free.Opens(), 0) << "the scan opened a free port";
    EXPECT_EQ(held.Opens(), 0) << "the scan opened a held port";
}

// Not here: a file behind a COM name. Wine opens a regular file, /dev/null or
// /dev/ttyS0 behind comN without error, so the probe cannot tell them from ports
// under Wine (Windows' own COM names are serial devices).

}  // namespace
