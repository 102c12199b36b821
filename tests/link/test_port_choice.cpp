// What --port may name: port names in any case, \\.\COMn, and on Unix device paths,
// which go to the port the table already has for that device or else to a run entry.
#include "PortChoice.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "PtyFixture.h"

#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace {

TEST(PortChoice, PortNames)
{
    const CPortTable table("/nonexistent/ports");
    const struct {
        const char* given;
        const char* name;   // nullptr: refused
    } cases[] = {
        {"COM1", "COM1"},          {"com33", "COM33"},        {"Com255", "COM255"},
        {"\\\\.\\COM12", "COM12"}, {"\\\\.\\com7", "COM7"},
        {"COM0", nullptr},         {"COM01", nullptr},        {"COM256", nullptr},
        {"COM999", nullptr},       {"COM-1", nullptr},        {"COM", nullptr},
        {"COM 1", nullptr},        {"ttyUSB0", nullptr},      {"\\\\.\\COM0", nullptr},
        {"\\\\.\\ttyS0", nullptr}, {"COM1,38400,N,8,1", nullptr},
        {"COM1234567890123456789", nullptr},   // longer than the 15 characters a port box holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const CPortChoice choice = ChoosePort(c.given, table);
        if (c.name) {
            EXPECT_TRUE(choice.Ok()) << choice.strError;
            EXPECT_EQ(choice.strName, c.name);
            EXPECT_EQ(choice.nPort, std::stoi(std::string(c.name).substr(3)));
            EXPECT_EQ(choice.strRunDevice, "");
        } else {
            EXPECT_FALSE(choice.Ok());
            EXPECT_EQ(choice.nPort, 0);
            // The message names all of it, in quotes.
            EXPECT_NE(choice.strError.find(std::string("'") + c.given + "'"), std::string::npos) << choice.strError;
        }
    }
}

#ifndef _WIN32

std::string DeviceNumber(const std::string& node)
{
    struct stat st {};
    EXPECT_EQ(::stat(node.c_str(), &st), 0) << node;
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// A sysfs tree that knows the given character devices by their subsystem.
class CSubsystems {
public:
    CSubsystems() { std::filesystem::create_directories(m_folder.Path() + "/dev/char"); }
    void Add(const std::string& number, const std::string& subsystem) const
    {
        namespace fs = std::filesystem;
        const fs::path device = fs::path(m_folder.Path()) / "devices" / number;
        fs::create_directories(device);
        fs::create_symlink("../../devices/" + number, fs::path(m_folder.Path()) / "dev" / "char" / number);
        fs::create_symlink("../../class/" + subsystem, device / "subsystem");
    }
    std::string Root() const { return m_folder.Path(); }

private:
    CPortFolder m_folder;
};

// Device paths against a port folder: the folder's own devices keep their numbers,
// whichever path leads to them; others get a run entry under the first number the
// folder lacks; what is there but no serial device is refused, naming all of it.
TEST(PortChoice, DevicePathsInAPortFolder)
{
    CPty inFolder, outside, noTerminal;
    CPortFolder folder, links;
    folder.Link(1, "/dev/ttyS0");
    folder.Link(2, inFolder.SlavePath());
    folder.Link(3, "/nonexistent/ttyUSB4");
    const CPortTable table(folder.Path());
    namespace fs = std::filesystem;
    const std::string byId = links.Path() + "/usb-Maker_Terminal_SN42-if00-port0";
    fs::create_symlink(fs::relative(inFolder.SlavePath(), links.Path()), byId);   // udev's links are relative
    const std::string outsideLink = links.Path() + "/fixture-7";
    fs::create_symlink(outside.SlavePath(), outsideLink);
    std::ofstream(links.Path() + "/plain-file") << "not a device";
    CSubsystems sysfs;
    sysfs.Add(DeviceNumber("/dev/null"), "mem");
    sysfs.Add(DeviceNumber(noTerminal.SlavePath()), "misc");   // as if its number were no terminal's

    const struct {
        std::string given;
        std::string name;        // empty: refused
        std::string runDevice;
        const char* error = "";  // the message holds this
    } cases[] = {
        {inFolder.SlavePath(), "COM2", ""},
        {byId, "COM2", ""},
        {folder.Entry(2), "COM2", ""},
        {"/nonexistent/ttyUSB4", "COM3", ""},                 // not there: the same path
        {"/nonexistent/../nonexistent/ttyUSB4", "COM3", ""},
        {outside.SlavePath(), "COM4", outside.SlavePath()},   // COM4: the first entry missing
        {outsideLink, "COM4", outsideLink},                   // the link, not where it leads: it is opened each time
        {"/nonexistent/by-id/gone", "COM4", "/nonexistent/by-id/gone"},   // unplugged: the open tells
        {links.Path() + "/plain-file", "", "", "is not a serial device (a file)"},
        {links.Path(), "", "", "is not a serial device (a folder)"},
        {"/dev/null", "", "", "is not a serial device (the kernel has no serial hardware behind it)"},
        {noTerminal.SlavePath(), "", "", "is not a serial device (the kernel has no serial hardware behind it)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const CPortChoice choice = ChoosePort(c.given, table, sysfs.Root());
        EXPECT_EQ(choice.strName, c.name) << choice.strError;
        EXPECT_EQ(choice.strRunDevice, c.runDevice);
        if (c.name.empty()) {
            EXPECT_NE(choice.strError.find("'" + c.given + "' " + c.error), std::string::npos) << choice.strError;
        }
    }
}

// With the built-in ranges, a device outside them runs under the first number they
// leave free (COM129), and the table maps that number to it once it is the run entry.
TEST(PortChoice, RunEntryInTheBuiltInTable)
{
    CPty pty;
    CSubsystems sysfs;
    const CPortChoice choice = ChoosePort(pty.SlavePath(), CPortTable(), sysfs.Root());
    ASSERT_TRUE(choice.Ok()) << choice.strError;
    EXPECT_EQ(choice.strName, "COM129");
    EXPECT_EQ(choice.strRunDevice, pty.SlavePath());
    EXPECT_EQ(ChoosePort("/dev/ttyUSB5", CPortTable(), sysfs.Root()).strName, "COM38");   // in the table, there or not

    ::unsetenv("DORVA4_PORT_DIR");
    EXPECT_FALSE(CPortTable::FromEnvironment().Device(129));
    const CPortTable table = CPortTable::FromEnvironment(CRunEntry{choice.nPort, choice.strRunDevice});
    EXPECT_EQ(table.Device(129), pty.SlavePath());
    EXPECT_TRUE(table.IsRunEntry(129));
    EXPECT_EQ(table.Device(33), "/dev/ttyUSB0");   // the rest stays
    EXPECT_FALSE(table.Device(130));
}

#endif

}  // namespace
