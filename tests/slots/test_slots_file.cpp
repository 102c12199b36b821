// The slots file: what a good one gives, each fault named with the file, and which
// device each kind of port binds to (a fake port list and probe, no hardware).
#include "SlotBinding.h"
#include "SlotsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

namespace {

// Parses JSON held in memory. The name tray.json is only the label that error messages carry,
// which is why the fault test can expect the prefix "slots file tray.json: ".
std::optional<CSlotsFile> Parse(const std::string& json, QString& error)
{
    return ParseSlotsFile(QByteArray::fromStdString(json), QStringLiteral("tray.json"), error);
}

}  // namespace

// A slot bound to a socket by a path of the system's own (Windows has no /dev).
#ifdef _WIN32
#define SOCKET_PORT R"(\\\\.\\COM7)"
// The two macros are one port at two stages. SOCKET_PORT is a raw string with the backslashes
// still doubled for JSON; this one is the text after JSON decoding, \\.\COM7, which the parsed
// slot must hold.
#define SOCKET_PORT_TEXT "\\\\.\\COM7"
#else
#define SOCKET_PORT "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0-port0"
// A path without backslashes needs no JSON escaping, so the written and the parsed text are the
// same.
#define SOCKET_PORT_TEXT SOCKET_PORT
#endif

TEST(SlotsFile, GoodFileKeepsOrderPortsAsWrittenAndStation)
{
    QString error;
    // The raw string is closed and reopened around SOCKET_PORT because macros are not expanded
    // inside a literal. The adjacent literals then join into one JSON text, so the macro has to
    // stay a string literal.
    const std::optional<CSlotsFile> tray = Parse(R"({"station": "line-3", "slots": [
        {"name": "A", "port": "usb:1-1.2:1.0"},
        {"name": "B", "port": ")" SOCKET_PORT R"("},
        {"name": "slot_3", "port": "com5"}]})",
                                                 error);
    ASSERT_TRUE(tray) << error.toStdString();
    EXPECT_EQ(tray->strStation, "line-3");
    ASSERT_EQ(tray->vecSlots.size(), 3u);
    EXPECT_EQ(tray->vecSlots[0].strName, "A");
    EXPECT_EQ(tray->vecSlots[0].strPort, "usb:1-1.2:1.0");
    EXPECT_EQ(tray->vecSlots[1].strPort, SOCKET_PORT_TEXT);
    EXPECT_EQ(tray->vecSlots[2].strName, "slot_3");
    EXPECT_EQ(tray->vecSlots[2].strPort, "com5");   // the fixture as written

    // The station may be left out and then reads as empty. This first parse guards the dereference
    // of the second.
    ASSERT_TRUE(Parse(R"({"slots": [{"name": "A", "port": "COM1"}]})", error));
    EXPECT_TRUE(Parse(R"({"slots": [{"name": "A", "port": "COM1"}]})", error)->strStation.empty());
}

// Every fault is a usage error that names the file and says what is wrong.
TEST(SlotsFile, FaultsNameTheFileAndTheFault)
{
    const struct {
        const char* json;
        // A part of the expected message. A slot is called by its position, counted from 1, until
        // it has a usable name: ["A"] gives "slot 1", while a slot named A without a port gives
        // "slot A".
        const char* said;
    } cases[] = {
        {"{\"slots\": [", "not JSON"},
        {"[1, 2]", "not a JSON object"},
        {R"({"slot": []})", "unknown key \"slot\""},
        {R"({"slots": []})", "\"slots\" must be a list"},
        {R"({"slots": {"name": "A"}})", "\"slots\" must be a list"},
        {R"({"slots": ["A"]})", "slot 1 is not an object"},
        {R"({"slots": [{"name": "A", "port": "COM1", "baud": 9600}]})", "unknown key \"baud\" in slot 1"},
        {R"({"slots": [{"port": "COM1"}]})", "slot 1 needs a \"name\""},
        {R"({"slots": [{"name": "A\tB", "port": "COM1"}]})", "slot 1 needs a \"name\""},
        {R"({"slots": [{"name": "../A", "port": "COM1"}]})", "slot 1 needs a \"name\""},
        {R"({"slots": [{"name": "A"}]})", "slot A needs a \"port\""},
        {R"({"slots": [{"name": "A", "port": "ttyUSB0"}]})", "slot A needs a \"port\""},
        {R"({"slots": [{"name": "A", "port": "COM0"}]})", "slot A needs a \"port\""},
        {R"({"slots": [{"name": "A", "port": "usb:"}]})", "slot A needs a \"port\""},
        {R"({"slots": [{"name": "A", "port": "COM1"}, {"name": "A", "port": "COM2"}]})", "two slots are named A"},
        {R"({"slots": [{"name": "A", "port": "COM3"}, {"name": "B", "port": "com3"}]})",
         "slots A and B are on one socket (com3)"},
        {R"({"slots": [{"name": "A", "port": "usb:1-1.2:1.0"}, {"name": "B", "port": "usb:1-1.2:1.0"}]})",
         "slots A and B are on one socket"},
        {R"({"slots": [{"name": "A", "port": "/dev/ttyUSB0"}, {"name": "B", "port": "/dev/../dev/ttyUSB0"}]})",
         "slots A and B are on one socket"},
        {R"({"station": 3, "slots": [{"name": "A", "port": "COM1"}]})", "\"station\" must be a text"},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (std::string_view(c.json).find("/dev/") != std::string_view::npos)
            continue;   // no device paths on Windows: that slot's port is refused before
#endif
        // A fresh string for each row, so a message left by the row before cannot satisfy the
        // checks.
        QString error;
        EXPECT_FALSE(Parse(c.json, error)) << c.json;
        EXPECT_TRUE(error.startsWith(QStringLiteral("slots file tray.json: "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.said))) << c.json << " -> " << error.toStdString();
    }
}

TEST(SlotsFile, UnreadableFileIsNamed)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(LoadSlotsFile(dir.filePath(QStringLiteral("missing.json")), error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.json: cannot be read"))) << error.toStdString();
    // The folder itself exists, so it has to be told apart from a missing file by its own wording.
    EXPECT_FALSE(LoadSlotsFile(dir.path(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot be read (a folder)"))) << error.toStdString();

    QFile good(dir.filePath(QStringLiteral("tray.json")));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write(R"({"slots": [{"name": "A", "port": "COM1"}]})");
    // Closing writes out the buffered bytes before the file is read again by name.
    good.close();
    EXPECT_TRUE(LoadSlotsFile(good.fileName(), error)) << error.toStdString();
}

TEST(SlotsFile, SocketKeyIsOneForEveryWayOfWritingAPort)
{
    EXPECT_EQ(SocketKey("com5"), "COM5");
    EXPECT_EQ(SocketKey("\\\\.\\COM5"), "COM5");
    // The dot parts are resolved in the text: "serial/.." cancels out, which leaves /dev/ttyUSB0.
    EXPECT_EQ(SocketKey("/dev/./serial/../ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(SocketKey("usb:1-1.2:1.0"), "usb:1-1.2:1.0");
}

// usb: finds the adapter in the socket through the port list; an empty socket is an
// empty slot. COM names and paths are there or not by the probe alone.
TEST(SlotBinding, EachKindOfPortBindsOrIsEmpty)
{
    CPortDetails adapter;
    adapter.strName = "COM34";
    adapter.strDevice = "/dev/ttyUSB1";
    adapter.strUsbPath = "1-1.2:1.0";
    // Counts the scans of the port list, to show which kinds of port cause one.
    int listed = 0;
    const auto list = [&] {
        ++listed;
        return std::vector<CPortDetails>{adapter};
    };
    const CPortTable table;   // the built-in ranges: COM34 is /dev/ttyUSB1 (on Windows \\.\COM34)
    const std::string com34 = *table.Device(34);
    // Returns 0 for a device that is there and an errno value otherwise. Both spellings of the
    // adapter's device are accepted because COM34 stands for a different one on Windows.
    const auto probe = [&com34](const std::string& device) {
        return device == "/dev/ttyUSB1" || device == com34 ? 0 : ENOENT;
    };

    const CSlotBinding usb = BindSlot("usb:1-1.2:1.0", table, list, probe);
    EXPECT_TRUE(usb.Filled());
    // The socket is turned into the COM name of the adapter found in it, and the run uses that
    // name.
    EXPECT_EQ(usb.strRunPort, "COM34");
    EXPECT_EQ(usb.strDevice, "/dev/ttyUSB1");
    EXPECT_TRUE(usb.bSocket);

    const CSlotBinding emptySocket = BindSlot("usb:1-1.3:1.0", table, list, probe);
    EXPECT_FALSE(emptySocket.Filled());
    // Whether a slot is bound to a socket follows from how its port is written, so it holds with
    // no adapter there.
    EXPECT_TRUE(emptySocket.bSocket);
    EXPECT_EQ(emptySocket.strEmpty, "no adapter in the socket usb:1-1.3:1.0");
    EXPECT_EQ(listed, 2);

    const CSlotBinding com = BindSlot("com34", table, list, probe);
    EXPECT_TRUE(com.Filled());
    // The name is put in capitals, but a COM name is not tied to a socket.
    EXPECT_EQ(com.strRunPort, "COM34");
    EXPECT_FALSE(com.bSocket);
    EXPECT_FALSE(BindSlot("COM35", table, list, probe).Filled());
    EXPECT_EQ(listed, 2);   // only usb: ports scan

#ifndef _WIN32
    // The probe does not know this path, so the slot is empty, yet a by-path name still counts as
    // a socket.
    const CSlotBinding byPath = BindSlot("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0-port0", table, list, probe);
    EXPECT_FALSE(byPath.Filled());
    EXPECT_TRUE(byPath.bSocket);
    const CSlotBinding device = BindSlot("/dev/ttyUSB1", table, list, probe);
    EXPECT_TRUE(device.Filled());
    EXPECT_FALSE(device.bSocket);
    // A device path is run as written, not changed to COM34, although the listed adapter has that
    // same device.
    EXPECT_EQ(device.strRunPort, "/dev/ttyUSB1");
#endif
}

TEST(SlotBinding, TwoSlotsOnOneDeviceAreNamed)
{
    CSlotBinding a, b, empty1, empty2;
    a.strRunPort = "COM34";
    a.strDevice = "/dev/ttyUSB1";
    // The run ports differ on purpose: the clash has to be found through strDevice, which is equal
    // in both.
    b.strRunPort = "/dev/serial/by-id/usb-FTDI-if00-port0";
    b.strDevice = "/dev/ttyUSB1";
    EXPECT_EQ(SharedDevice({"A", "B"}, {a, b}), "slots A and B are both bound to /dev/ttyUSB1");
    // Names and bindings are matched by position. Two empty slots are passed because their device
    // fields are equal too, and that must not count as sharing.
    EXPECT_EQ(SharedDevice({"A", "C", "D"}, {a, empty1, empty2}), "");   // empty slots share nothing
}
