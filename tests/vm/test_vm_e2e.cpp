// The real program (start-up, window, test logic, serial link) inside the VM stage's
// guest, on the kernel's own serial drivers, against the simulated terminal on the
// host side of each line: ttyS1 (COM2, 8250) and ttyUSB0 (COM33, ftdi_sio). The
// simulators run with --held-open (QEMU keeps their pseudo-terminals open) and
// write their transcripts where the guest reads them (DORVA4_VM_SIM_UART,
// DORVA4_VM_SIM_USB); vm_peer on the host unplugs and replugs the adapter.
#include "TestMain.h"
#include "ControlIds.h"
#include "ProgramName.h"
#include "SimProcess.h"
#include "TestWindow.h"
#include "VmControl.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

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

// The line log's note rows that say `reason` (the log folder is DORVA4_LOG_DIR).
int NoteRows(const std::string& reason)
{
    int count = 0;
    const char* folder = std::getenv("DORVA4_LOG_DIR");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder ? folder : "", ec)) {
        std::ifstream in(entry.path());
        std::string row;
        while (std::getline(in, row))
            if (row.find("\t\u00b7 note\t") != std::string::npos && row.size() >= reason.size() &&
                row.compare(row.size() - reason.size(), reason.size(), reason) == 0)
                ++count;
    }
    return count;
}

// Standard error goes to a file while this lives: what the program told there.
class CCapturedStderr {
public:
    CCapturedStderr()
    {
        std::fflush(stderr);
        m_nSaved = ::dup(2);
        const int fd = ::open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CCapturedStderr() { Restore(); }
    CCapturedStderr(const CCapturedStderr&) = delete;
    CCapturedStderr& operator=(const CCapturedStderr&) = delete;

    // Ends the capture (once) and passes its lines on to the real standard error.
    const std::vector<std::string>& Restore()
    {
        if (m_nSaved < 0)
            return m_vecLines;
        std::fflush(stderr);
        ::dup2(m_nSaved, 2);
        ::close(m_nSaved);
        m_nSaved = -1;
        std::ifstream in(m_strPath);
        std::string line;
        while (std::getline(in, line)) {
            std::fprintf(stderr, "%s\n", line.c_str());
            m_vecLines.push_back(line);
        }
        return m_vecLines;
    }

private:
    std::string m_strPath = "/tmp/vm-e2e-stderr.txt";
    int m_nSaved = -1;
    std::vector<std::string> m_vecLines;
};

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

// The adapter pulled out in the middle of a session and plugged in again. The user
// is told once, within a bounded time and without a message box: the title names
// the port and the reason, the line log gets one note row, standard error one line.
// The window goes on, leaving test mode ends, SET TEST MODE names the missing port,
// and after the replug a new SET TEST MODE and VERSION work and the title is the
// caption alone again.
TEST_F(VmEndToEnd, UnplugAndReplugInTheMiddleOfASession)
{
    const std::string lost = std::string(kUsb.name) + " (" + kUsb.device + ") was disconnected";
    const QString suffix = QStringLiteral("  \u2014  ") + QString::fromStdString(lost);
    const int notesBefore = NoteRows(lost);
    const std::size_t from = Transcript(kUsb).size();
    CCapturedStderr err;
    RunProgram([&](CWindowDriver& d) {
        const auto title = [&] { return d.Window().windowTitle(); };
        EnterTestMode(d, kUsb);
        ASSERT_TRUE(d.Click(ctl::Version));
        EXPECT_EQ(d.Text(ctl::VersionText), kVersion);
        EXPECT_FALSE(title().endsWith(suffix));

        QElapsedTimer sinceUnplug;
        sinceUnplug.start();
        m_control.Unplug(0);
        ASSERT_TRUE(WaitForPath(kUsb.device, false, 10000));
        // The poll meets the gone line: the title tells, no box stops the step.
        bool told = false;
        const QString pollBox = d.CloseMessageBoxDuring([&] {
            told = d.WaitUntil([&] { return title().endsWith(suffix); }, 15000);
        });
        const qint64 toldMs = sinceUnplug.elapsed();
        std::printf("vm: after the unplug: title \"%s\" after %lld ms (message box: \"%s\")\n",
                    title().toStdString().c_str(), static_cast<long long>(toldMs), pollBox.toStdString().c_str());
        EXPECT_TRUE(told) << title().toStdString();
        EXPECT_EQ(pollBox, QStringLiteral("<no message box>"));

        QElapsedTimer query;
        query.start();
        const QString versionBox = d.CloseMessageBoxDuring([&] { d.Click(ctl::Version); });
        EXPECT_LT(query.elapsed(), 5000) << "a query on the gone line hangs the window";
        d.Wait(1000);
        std::printf("vm: after the unplug, VERSION shows \"%s\" (message box: \"%s\"); test mode %d\n",
                    d.Text(ctl::VersionText).toStdString().c_str(), versionBox.toStdString().c_str(), d.TestMode());
        EXPECT_NE(d.Text(ctl::VersionText), kVersion);
        EXPECT_EQ(versionBox, QStringLiteral("<no message box>"));
        const QString endBox = d.CloseMessageBoxDuring([&] { d.Click(ctl::EndTestMode); });
        std::printf("vm: END TEST MODE after the unplug (message box: \"%s\")\n", endBox.toStdString().c_str());
        EXPECT_TRUE(d.WaitUntil([&] { return d.Enabled(ctl::SetTestMode); }, 10000));
        EXPECT_TRUE(d.WaitUntil([&] { return d.TestMode() == 0; }, 10000));

        const QString message = d.CloseMessageBoxDuring([&] { d.Click(ctl::SetTestMode); });
        std::printf("vm: SET TEST MODE while unplugged: \"%s\"\n", message.toStdString().c_str());
        EXPECT_TRUE(message.contains(QStringLiteral("COM33"))) << message.toStdString();
        EXPECT_EQ(d.TestMode(), 0);
        EXPECT_TRUE(title().endsWith(suffix)) << "the notice stays until bytes flow: " << title().toStdString();

        ASSERT_EQ(m_control.Plug(), "");
        ASSERT_TRUE(WaitForPath(kUsb.device, true, 15000));
        d.Wait(1000);   // the driver has the port ready a moment after the node shows
        EnterTestMode(d, kUsb);
        ASSERT_TRUE(d.Click(ctl::Version));
        EXPECT_EQ(d.Text(ctl::VersionText), kVersion);
        std::printf("vm: after the replug and a new SET TEST MODE: title \"%s\"\n", title().toStdString().c_str());
        EXPECT_FALSE(title().contains(QStringLiteral("was disconnected"))) << "bytes flow again";
        LeaveTestMode(d);
    });
    const std::vector<std::string> errLines = err.Restore();
    int told = 0;
    for (const std::string& line : errLines)
        if (line.find("was disconnected") != std::string::npos) {
            ++told;
            EXPECT_EQ(line + "\n", ProgramMessage(lost));
        }
    const int notes = NoteRows(lost) - notesBefore;
    std::printf("vm: the lost line told on standard error %d time(s), in the line log %d time(s)\n", told, notes);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(notes, 1);

    const std::vector<std::string> received = Received(kUsb, from);
    std::printf("vm: COM33 across the unplug: the terminal received %s\n", Joined(received).c_str());
    // Before the unplug and after the replug, each request at its speed and whole.
    const std::vector<std::string> expected = {"38400 ENTRY", "115200 VER", "38400 ENTRY", "115200 VER",
                                               "115200 BUZ03", "115200 END"};
    EXPECT_EQ(received, expected);
}

// --list-ports on the kernel's own drivers: the guest has no udev, so what shows is
// what sysfs says. The adapter is QEMU's FTDI with the serial number the stage
// plugs it in with (tests/vm/run, vm_peer); the UART is the 8250 found by PnP.
TEST_F(VmEndToEnd, ListPortsShowsWhatSysfsSays)
{
    const auto list = [](const QStringList& args) {
        QProcess program;
        program.start(QStringLiteral(DORVA4_TEST_PATH), args);
        EXPECT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        return program.readAllStandardOutput();
    };
    const QByteArray text = list({QStringLiteral("--list-ports")});
    std::printf("vm: --list-ports:\n%s", text.constData());
    const QByteArray json = list({QStringLiteral("--list-ports"), QStringLiteral("--json")});
    const QJsonArray ports = QJsonDocument::fromJson(json).array();
    QJsonObject usb, uart;
    for (const QJsonValue& port : ports) {
        const QJsonObject o = port.toObject();
        const QString name = o.value(u"name").toString();
        if (name == QLatin1String(kUsb.name))
            usb = o;
        else if (name == QLatin1String(kUart.name))
            uart = o;
    }
    ASSERT_FALSE(usb.isEmpty()) << json.toStdString();
    ASSERT_FALSE(uart.isEmpty()) << json.toStdString();
    EXPECT_EQ(usb.value(u"device").toString(), QLatin1String(kUsb.device));
    EXPECT_EQ(usb.value(u"driver").toString(), QStringLiteral("ftdi_sio"));
    EXPECT_EQ(usb.value(u"vendor_id").toString(), QStringLiteral("0403"));
    EXPECT_EQ(usb.value(u"product_id").toString(), QStringLiteral("6001"));
    EXPECT_EQ(usb.value(u"serial_number").toString(), QStringLiteral("DORVA4VM0001"));
    EXPECT_FALSE(usb.value(u"manufacturer").toString().isEmpty());
    EXPECT_FALSE(usb.value(u"product").toString().isEmpty());
    // The adapter on the xHCI's port 1: bus-port, configuration 1, interface 0.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+-1:1\\.0$")).match(usb.value(u"usb_path").toString()).hasMatch())
        << usb.value(u"usb_path").toString().toStdString();
    EXPECT_EQ(usb.value(u"links").toArray().size(), 0) << "no udev, no /dev/serial";
    EXPECT_EQ(uart.value(u"device").toString(), QLatin1String(kUart.device));
    EXPECT_EQ(uart.value(u"driver").toString(), QStringLiteral("serial"));
    EXPECT_FALSE(uart.contains(u"vendor_id"));
    // The text line says the same.
    EXPECT_TRUE(text.contains("COM33\t/dev/ttyUSB0\tdriver=ftdi_sio\tvendor_id=0403\tproduct_id=6001\t")) << text.toStdString();
    EXPECT_TRUE(text.contains("\tserial_number=DORVA4VM0001\t")) << text.toStdString();
}

int main(int argc, char** argv)
{
    return RunTests<QApplication>(argc, argv, {.bFactoryEntryCode = true, .bBuiltInPorts = true});
}
