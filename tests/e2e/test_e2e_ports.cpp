// Ports a line can pin: the real DORVA4_Test with no display, given a device path or
// a by-id style link to the simulator's pseudo-terminal, a malformed --port, and
// --list-ports in text and JSON.
#include "PortListing.h"
#include "ReadAll.h"
#include "SimProcess.h"
#include "ToolProcess.h"
#include "UnitRecordJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

class StationPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim = std::make_unique<CSimProcess>();
        ASSERT_FALSE(m_sim->Start({}).empty());
        // As udev names an adapter: a link in a by-id folder to the device.
        fs::create_directories(m_sim->Dir() + "/by-id");
        fs::create_symlink(m_sim->Device(), ById());
    }
    std::string ById() const { return m_sim->Dir() + "/by-id/usb-DORVA4_Sim_SIM0001-if00-port0"; }
    std::string File(const char* name) const { return m_sim->Dir() + "/" + name; }

    // No display of any kind; portDir empty: the built-in port table.
    CToolRun Run(const std::vector<std::string>& args, const std::string& portDir = {}) const
    {
        return RunTool(args, {{"DISPLAY", ""},
                              {"WAYLAND_DISPLAY", ""},
                              {"QT_QPA_PLATFORM", ""},
                              {"DORVA4_ENTRY_CODE", ""},
                              {"DORVA4_PORT_DIR", portDir},
                              {"DORVA4_LOG_DIR", "off"}});
    }
    bool PortOpened() const { return m_sim->TranscriptText().find("opened by the tool") != std::string::npos; }

    std::unique_ptr<CSimProcess> m_sim;
};

}  // namespace

// The device itself and a by-id style link both reach the terminal. Outside the port
// table the run takes the first number the table leaves free; in a port folder that
// holds the device, the folder's number. The record keeps the name given, the port
// as COMn and the device it led to.
TEST_F(StationPorts, PinnedByDevicePath)
{
    const std::string pts = fs::canonical(m_sim->Device()).string();
    const struct {
        const char* what;
        std::string given;
        std::string portDir;
        std::string port, device;
    } cases[] = {
        {"the device", m_sim->Device(), "", "COM129", m_sim->Device()},
        {"a by-id link", ById(), "", "COM129", pts + " (through " + ById() + ")"},
        {"a by-id link to a port of the folder", ById(), m_sim->Dir(), "COM1",
         pts + " (through " + m_sim->LinkPath() + ")"},
        {"a port name in lower case", "com1", m_sim->Dir(), "COM1", pts + " (through " + m_sim->LinkPath() + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CToolRun run = Run({"--run", "version", "--port", c.given, "--report", File("unit.json")}, c.portDir);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        QString error;
        const std::optional<CUnitRecord> record =
            UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))), &error);
        ASSERT_TRUE(record) << error.toStdString();
        EXPECT_EQ(record->strPort, c.port);
        EXPECT_EQ(record->strPortGiven, c.given);
        EXPECT_EQ(record->strDevice, c.device);
        EXPECT_EQ(record->outcome, EUnitOutcome::Pass);
    }
}

// A malformed --port is a usage error that names all of it and sends nothing; a
// well-formed path with nothing behind it (an adapter unplugged, its by-id link gone)
// is a port that could not be opened.
TEST_F(StationPorts, MalformedPortIsAUsageError)
{
    std::ofstream(File("plain")) << "not a device";
    const struct {
        std::string given;
        int status;
        std::string err;
    } cases[] = {
        {"COM999", 2, "--port 'COM999' is not a port name from COM1 to COM255."},
        {"COM01", 2, "--port 'COM01' is not a port name from COM1 to COM255."},
        {"COM1234567890123456789", 2, "--port 'COM1234567890123456789' is not a port name"},
        {"ttyUSB0", 2, "--port 'ttyUSB0' is not a port: give a port name from COM1 to COM255 or a device path"},
        {File("plain"), 2, "--port '" + File("plain") + "' is not a serial device (a file)."},
        {m_sim->Dir(), 2, "--port '" + m_sim->Dir() + "' is not a serial device (a folder)."},
        {"/dev/null", 2, "--port '/dev/null' is not a serial device"},
        {m_sim->Dir() + "/by-id/usb-gone-if00-port0", 3,
         "Cannot open the serial port COM129 (" + m_sim->Dir() + "/by-id/usb-gone-if00-port0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const CToolRun run = Run({"--run", "version", "--port", c.given});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_FALSE(PortOpened()) << m_sim->TranscriptText();
    }
}

// --list-ports lists what the scan finds, one line each, and --json the same as one
// array; with no display; --json alone and beside --run are usage errors.
TEST_F(StationPorts, ListPorts)
{
    fs::create_symlink("/nonexistent/ttyUSB9", m_sim->Dir() + "/COM7");   // unplugged: not listed
    const std::string pts = fs::canonical(m_sim->Device()).string();

    const CToolRun text = Run({"--list-ports"}, m_sim->Dir());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "COM1\t" + m_sim->LinkPath() + "\ttarget=" + pts + "\n");

    const CToolRun json = Run({"--list-ports", "--json"}, m_sim->Dir());
    EXPECT_EQ(json.status, 0) << json.err;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &parseError);
    ASSERT_TRUE(doc.isArray()) << parseError.errorString().toStdString() << json.out;
    ASSERT_EQ(doc.array().size(), 1);
    const QJsonObject port = doc.array().first().toObject();
    EXPECT_EQ(port.value(u"name").toString(), QStringLiteral("COM1"));
    EXPECT_EQ(port.value(u"device").toString().toStdString(), m_sim->LinkPath());
    EXPECT_EQ(port.value(u"target").toString().toStdString(), pts);
    EXPECT_TRUE(port.value(u"links").isArray());
    EXPECT_FALSE(port.contains(u"driver")) << "only what is known";
    for (const SimLine& line : m_sim->Lines())
        EXPECT_NE(line.direction, "recv") << "a listing sends nothing";

    const CToolRun none = Run({"--list-ports", "--json"}, m_sim->Dir() + "/by-id");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(none.out)).array().size(), 0) << none.out;

    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json"},
                                                  std::vector<std::string>{"--list-ports", "--run", "version",
                                                                           "--port", "COM1"}}) {
        const CToolRun bad = Run(args, m_sim->Dir());
        EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
        EXPECT_EQ(bad.out, "");
    }
}

// A value never breaks a line's fields, and the JSON keeps it whole.
TEST(PortList, FieldsStayOnTheirLine)
{
    CPortDetails d;
    d.strName = "COM33";
    d.strDevice = "/dev/ttyUSB0";
    d.strDriver = "ftdi_sio";
    d.strManufacturer = "Caf\xc3\xa9 Ger\xc3\xa4te";
    d.strSerial = "A1\tB2\nC3";
    d.vecLinks = {"/dev/serial/by-id/usb-x", "/dev/serial/by-path/pci-y"};
    EXPECT_EQ(PortListText({d}), "COM33\t/dev/ttyUSB0\tdriver=ftdi_sio\tmanufacturer=Caf\xc3\xa9 Ger\xc3\xa4te"
                                 "\tserial_number=A1.B2.C3\tlink=/dev/serial/by-id/usb-x\tlink=/dev/serial/by-path/pci-y\n");
    const QJsonObject o = QJsonDocument::fromJson(PortListJson({d})).array().first().toObject();
    EXPECT_EQ(o.value(u"serial_number").toString(), QStringLiteral("A1\tB2\nC3"));
    EXPECT_EQ(o.value(u"manufacturer").toString(), QString::fromUtf8("Caf\xc3\xa9 Ger\xc3\xa4te"));
    EXPECT_EQ(o.value(u"links").toArray().size(), 2);
    EXPECT_EQ(o.keys(), (QStringList{"device", "driver", "links", "manufacturer", "name", "serial_number"}));
}
