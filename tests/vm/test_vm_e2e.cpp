// The real program (start-up, window, test logic, serial link) inside the VM stage's
// guest, on the kernel's own serial drivers, against the simulated terminal on the
// host side of each line: ttyS1 (COM2, 8250) and ttyUSB0 (COM33, ftdi_sio). The
// simulators run with --held-open (QEMU keeps their pseudo-terminals open) and
// write their transcripts where the guest reads them (DORVA4_VM_SIM_UART,
// DORVA4_VM_SIM_USB); vm_peer on the host unplugs and replugs the adapter.
#include "ControlIds.h"
#include "SimProcess.h"
#include "VmControl.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
const QString kBanner = QStringLiteral("DORVA4 TEST MODE");   // the simulator's defaults
const QString kVersion = QStringLiteral("DORVA4 V1.02 SIM");
constexpr int kEnterMs = 15000;   // entry, reopen and reads, on an emulated machine

struct SPort {
    const char* name;        // COMn as the window lists it
    const char* device;
    const char* transcript;  // the setting naming its simulator's transcript
};
constexpr SPort kUart{"COM2", "/dev/ttyS1", "DORVA4_VM_SIM_UART"};
constexpr SPort kUsb{"COM33", "/dev/ttyUSB0", "DORVA4_VM_SIM_USB"};

std::vector<SimLine> Transcript(const SPort& port)
{
    std::vector<SimLine> lines;
    const char* path = std::getenv(port.transcript);
    std::ifstream in(path ? path : "");
    std::string text;
    while (std::getline(in, text))
        if (std::optional<SimLine> line = ParseSimLine(text))
            lines.push_back(*line);
    return lines;
}

// Requests the terminal received from line `from` on, as "<baud> <name>", with
// "ignored" or "garbled" marking what it did not act on.
std::vector<std::string> Received(const SPort& port, std::size_t from)
{
    std::vector<std::string> out;
    const std::vector<SimLine> lines = Transcript(port);
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].direction == "recv")
            out.push_back(std::to_string(lines[i].baud) + " " + lines[i].name + (lines[i].Ignored() ? " ignored" : "") +
                          (lines[i].Garbled() ? " garbled" : ""));
    return out;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

void EnterTestMode(CWindowDriver& d, const SPort& port)
{
    ASSERT_TRUE(d.Choose(ctl::PortBox, QString::fromLatin1(port.name))) << port.name << " is not listed";
    ASSERT_TRUE(d.Choose(ctl::BaudBox, QStringLiteral("38400")));
    ASSERT_TRUE(d.Click(ctl::SetTestMode));
    EXPECT_EQ(d.Text(ctl::SwVersionText), kBanner);
    ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 1; }, kEnterMs));
}

void LeaveTestMode(CWindowDriver& d)
{
    ASSERT_TRUE(d.Click(ctl::EndTestMode));
    EXPECT_TRUE(d.WaitUntil([&] { return d.Enabled(ctl::SetTestMode); }, 10000));
    EXPECT_TRUE(d.WaitUntil([&] { return d.TestMode() == 0; }, 10000));
}

class VmEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv(kUart.transcript), nullptr) << "run in the VM stage's guest";
        ASSERT_TRUE(m_control.IsOpen()) << "no control line: run in the VM stage's guest";
    }
    CVmControl m_control;
};
}  // namespace

// A technician's typical run on each real port: the entry at 38400, the reopen at
// 115200, VERSION, IFM with GOOD, END TEST MODE.
TEST_F(VmEndToEnd, TypicalRunOnEachPort)
{
    for (const SPort& port : {kUart, kUsb}) {
        SCOPED_TRACE(port.name);
        const std::size_t from = Transcript(port).size();
        RunProgram([&](CWindowDriver& d) {
            EnterTestMode(d, port);
            ASSERT_TRUE(d.Click(ctl::Version));
            EXPECT_EQ(d.Text(ctl::VersionText), kVersion);
            ASSERT_TRUE(d.Click(ctl::Ifm));
            EXPECT_TRUE(d.WaitUntil([&] { return d.Text(ctl::IcResultText) == "GOOD"; }, 10000))
                << d.Text(ctl::IcResultText).toStdString();
            EXPECT_TRUE(d.WaitUntil([&] { return d.Text(ctl::IcResultText).isEmpty(); }, 10000));
            LeaveTestMode(d);
        });
        const std::vector<std::string> received = Received(port, from);
        std::printf("vm: %s (%s): the terminal received %s\n", port.name, port.device, Joined(received).c_str());
        const std::vector<std::string> expected = {"38400 ENTRY", "115200 VER", "115200 IFM", "115200 BUZ03",
                                                   "115200 END"};
        EXPECT_EQ(received, expected);
    }
}

// The adapter pulled out in the middle of a session and plugged in again: the window
// goes on (what it shows is logged), leaving test mode ends, SET TEST MODE names the
// missing port, and after the replug a new SET TEST MODE and VERSION work.
TEST_F(VmEndToEnd, UnplugAndReplugInTheMiddleOfASession)
{
    const std::size_t from = Transcript(kUsb).size();
    RunProgram([&](CWindowDriver& d) {
        EnterTestMode(d, kUsb);
        ASSERT_TRUE(d.Click(ctl::Version));
        EXPECT_EQ(d.Text(ctl::VersionText), kVersion);

        m_control.Unplug(0);
        ASSERT_TRUE(WaitForPath(kUsb.device, false, 10000));
        // What the user sees from here on is logged; any box is closed and logged.
        const QString pollBox = d.CloseMessageBoxDuring([&] { d.Wait(1500); });   // the poll meets the gone line
        std::printf("vm: after the unplug, while polling (message box: \"%s\")\n", pollBox.toStdString().c_str());
        QElapsedTimer query;
        query.start();
        const QString versionBox = d.CloseMessageBoxDuring([&] { d.Click(ctl::Version); });
        EXPECT_LT(query.elapsed(), 5000) << "a query on the gone line hangs the window";
        d.Wait(1000);
        std::printf("vm: after the unplug, VERSION shows \"%s\" (message box: \"%s\"); test mode %d\n",
                    d.Text(ctl::VersionText).toStdString().c_str(), versionBox.toStdString().c_str(), d.TestMode());
        EXPECT_NE(d.Text(ctl::VersionText), kVersion);
        const QString endBox = d.CloseMessageBoxDuring([&] { d.Click(ctl::EndTestMode); });
        std::printf("vm: END TEST MODE after the unplug (message box: \"%s\")\n", endBox.toStdString().c_str());
        EXPECT_TRUE(d.WaitUntil([&] { return d.Enabled(ctl::SetTestMode); }, 10000));
        EXPECT_TRUE(d.WaitUntil([&] { return d.TestMode() == 0; }, 10000));

        const QString message = d.CloseMessageBoxDuring([&] { d.Click(ctl::SetTestMode); });
        std::printf("vm: SET TEST MODE while unplugged: \"%s\"\n", message.toStdString().c_str());
        EXPECT_TRUE(message.contains(QStringLiteral("COM33"))) << message.toStdString();
        EXPECT_EQ(d.TestMode(), 0);

        ASSERT_EQ(m_control.Plug(), "");
        ASSERT_TRUE(WaitForPath(kUsb.device, true, 15000));
        d.Wait(1000);   // the driver has the port ready a moment after the node shows
        EnterTestMode(d, kUsb);
        ASSERT_TRUE(d.Click(ctl::Version));
        EXPECT_EQ(d.Text(ctl::VersionText), kVersion);
        LeaveTestMode(d);
    });
    const std::vector<std::string> received = Received(kUsb, from);
    std::printf("vm: COM33 across the unplug: the terminal received %s\n", Joined(received).c_str());
    // Before the unplug and after the replug, each request at its speed and whole.
    const std::vector<std::string> expected = {"38400 ENTRY", "115200 VER", "38400 ENTRY", "115200 VER",
                                               "115200 BUZ03", "115200 END"};
    EXPECT_EQ(received, expected);
}

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::unsetenv("DORVA4_ENTRY_CODE");
    ::unsetenv("DORVA4_PORT_DIR");   // the built-in table: the guest's real ports
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
