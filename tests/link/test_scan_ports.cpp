// Port discovery: which numbers are listed, in what order, and what a failed
// open means on each system.
#include "ScanPorts.h"

#include "PtyFixture.h"

#include "NativeSerialLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <vector>

// Every path this program opens while a test records them: the scan must open no
// node that sysfs describes.
namespace {
std::mutex g_mtxOpened;
bool g_bRecordOpens = false;
std::vector<std::string> g_vecOpened;

void NoteOpen(const char* path)
{
    const std::lock_guard lock(g_mtxOpened);
    if (g_bRecordOpens && path)
        g_vecOpened.emplace_back(path);
}

template <typename Fn>
Fn RealCall(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// The paths opened while `body` runs.
template <typename Body>
std::vector<std::string> OpenedDuring(Body body)
{
    {
        const std::lock_guard lock(g_mtxOpened);
        g_vecOpened.clear();
        g_bRecordOpens = true;
    }
    body();
    const std::lock_guard lock(g_mtxOpened);
    g_bRecordOpens = false;
    return std::exchange(g_vecOpened, {});
}
}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const auto real = RealCall<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = va_arg(args, mode_t);
    va_end(args);
    NoteOpen(path);
    return real(path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...)
{
    static const auto real = RealCall<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = va_arg(args, mode_t);
    va_end(args);
    NoteOpen(path);
    return real(dir, path, flags, mode);
}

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

// The Windows probe decides from the system's list of COM names and opens nothing:
// a port another program holds is listed as a free one is, an absent one is not.
// Only where the list cannot be read is the port opened.
TEST(ScanPorts, WindowsProbeListsFromTheSystemsNamesWithoutOpening)
{
    constexpr int kSharingViolation = 32, kFileNotFound = 2;
    struct Port {
        const char* name;
        EComListed listed;
        int openCode;  // what opening it would answer
    } const ports[] = {
        {"COM1", EComListed::Listed, 0},                    // exists and free
        {"COM2", EComListed::Listed, kSharingViolation},    // exists and busy
        {"COM3", EComListed::NotListed, kFileNotFound},     // absent
        {"COM4", EComListed::NotListed, 0},                 // absent, though an open would succeed
        {"COM5", EComListed::Unknown, kSharingViolation},   // the list cannot tell: opened, busy
        {"COM6", EComListed::Unknown, kFileNotFound},       // the list cannot tell: opened, absent
    };
    const auto find = [&](const std::string& name) -> const Port* {
        for (const Port& p : ports)
            if (name == p.name)
                return &p;
        return nullptr;
    };
    std::vector<std::string> asked, opened;
    const ComListCheck listed = [&](const std::string& name) {
        asked.push_back(name);
        const Port* p = find(name);
        return p ? p->listed : EComListed::NotListed;
    };
    const OpenProbe open = [&](const std::string& device) {
        opened.push_back(device);
        const Port* p = find(device.substr(4));
        return p ? p->openCode : kFileNotFound;
    };
    std::uint8_t out[256] = {};
    const int count = ScanPorts(CPortTable("/ports"), out, [&](const std::string& device) {
        // The Windows table's names: \\.\COMn.
        return ProbeComName("\\\\.\\" + device.substr(std::string("/ports/").size()), listed, open);
    });
    // WindowsErrorMeansPresent: a busy port is there.
    const bool sharingMeansPresent = ProbeErrorMeansPresent(kSharingViolation);
    std::vector<int> expected = {1, 2};
    if (sharingMeansPresent)
        expected.push_back(5);
    EXPECT_EQ(std::vector<int>(out, out + std::max(count, 0)), expected);
    ASSERT_EQ(asked.size(), 255u);
    EXPECT_EQ(asked.front(), "COM1");
    EXPECT_EQ(opened, (std::vector<std::string>{"\\\\.\\COM5", "\\\\.\\COM6"}))
        << "only names the list cannot tell are opened";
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

// A small sysfs tree laid out as the kernel's: dev/char/M:m links to the device's
// folder, whose subsystem links to its class and, for serial-core UARTs, whose
// type file holds the UART type (0: none found).
class CFakeSysfs {
public:
    CFakeSysfs()
    {
        char tmpl[] = "/tmp/dorva4_sysfs.XXXXXX";
        if (const char* dir = ::mkdtemp(tmpl))
            m_root = dir;
        else
            ADD_FAILURE() << "mkdtemp failed";
        std::filesystem::create_directories(m_root / "dev" / "char");
    }
    ~CFakeSysfs()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    CFakeSysfs(const CFakeSysfs&) = delete;
    CFakeSysfs& operator=(const CFakeSysfs&) = delete;

    void Add(const std::string& number, const std::string& name, const std::string& subsystem,
             const std::optional<std::string>& type) const
    {
        namespace fs = std::filesystem;
        const fs::path device = m_root / "devices" / name;
        fs::create_directories(device);
        fs::create_symlink("../../devices/" + name, m_root / "dev" / "char" / number);
        fs::create_symlink("../../class/" + subsystem, device / "subsystem");
        if (type)
            std::ofstream(device / "type") << *type << '\n';
    }
    std::string Root() const { return m_root.string(); }

private:
    std::filesystem::path m_root;
};

// What counts as hardware behind a node the user may not open.
TEST(ScanPorts, SysfsShowsWhichDeniedNodesHaveHardware)
{
    CFakeSysfs sysfs;
    sysfs.Add("4:64", "ttyS0", "tty", "4");     // a 16550A found in the slot
    sysfs.Add("4:65", "ttyS1", "tty", "0");     // a slot with no UART
    sysfs.Add("188:0", "ttyUSB0", "tty", std::nullopt);   // USB adapter: no type file
    sysfs.Add("10:200", "tun", "misc", std::nullopt);     // registered, not a terminal
    sysfs.Add("4:66", "ttyS2", "tty", "garbage");          // unreadable type: still a terminal
    struct Case {
        unsigned devMajor, devMinor;
        bool present;
        const char* what;
    } const cases[] = {
        {4, 64, true, "UART found"},
        {4, 65, false, "serial-core slot with type 0"},
        {188, 0, true, "registered terminal without a type"},
        {10, 200, false, "registered but not a tty"},
        {4, 66, true, "type not a number"},
        {4, 67, false, "not registered"},
        {240, 0, false, "a number no driver registers"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SysfsShowsTerminal(c.devMajor, c.devMinor, sysfs.Root()), c.present) << c.what;

    // No sysfs mounted: nothing to go by, so the node stays listed and opening it
    // gives the reason.
    CPortFolder empty;
    EXPECT_TRUE(SysfsShowsTerminal(4, 65, empty.Path()));
}

#ifdef __linux__
// Where sysfs describes a node, its word decides and the node is never opened (an
// open pulses DTR/RTS and may start a Bluetooth connection); only nodes it does not
// describe (pseudo-terminals, here) are opened, as before.
TEST(ScanPorts, SysfsDecidesWithoutOpeningTheNodesItDescribes)
{
    CPty ptys[4];
    CPortFolder folder;
    for (int i = 0; i < 4; ++i)
        folder.Link(i + 1, ptys[i].SlavePath());
    folder.Link(5, "/dev/null");
    const auto number = [](const CPty& pty) {
        struct stat st {};
        EXPECT_EQ(::stat(pty.SlavePath().c_str(), &st), 0);
        return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    };
    CFakeSysfs sysfs;
    sysfs.Add(number(ptys[0]), "ttyUSB0", "tty", std::nullopt);  // a USB adapter
    sysfs.Add(number(ptys[1]), "ttyS2", "tty", "0");            // an empty UART slot
    sysfs.Add(number(ptys[2]), "tun", "misc", std::nullopt);    // registered, not a terminal
    // ptys[3] and /dev/null: sysfs says nothing, so they are opened.

    std::vector<int> found;
    const std::vector<std::string> opened = OpenedDuring([&] {
        found = Scan(CPortTable(folder.Path()), [&](const std::string& d) { return ProbeDevice(d, sysfs.Root()); });
    });
    EXPECT_EQ(found, (std::vector<int>{1, 4}));
    EXPECT_EQ(opened, (std::vector<std::string>{folder.Entry(4), folder.Entry(5)}));
}

// The real scan on this machine's own nodes and sysfs: no node sysfs describes is
// opened.
TEST(ScanPorts, RealScanOpensNoNodeThatSysfsDescribes)
{
    ::unsetenv("DORVA4_PORT_DIR");
    std::vector<int> found;
    const std::vector<std::string> opened = OpenedDuring([&] { found = Scan(CPortTable()); });
    int described = 0;
    for (int n = 1; n <= 255; ++n) {
        const std::optional<std::string> device = CPortTable().Device(n);
        struct stat st {};
        if (!device || ::stat(device->c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        const std::optional<bool> present = SysfsPresence(major(st.st_rdev), minor(st.st_rdev), kSysfsRoot);
        if (!present)
            continue;
        ++described;
        EXPECT_EQ(std::count(opened.begin(), opened.end(), *device), 0) << *device << " was opened";
        EXPECT_EQ(std::count(found.begin(), found.end(), n), *present ? 1 : 0) << *device;
    }
    if (described == 0)
        GTEST_SKIP() << "sysfs describes none of the built-in table's nodes here";
}

// A character major no driver has registered on this machine (240-254 are left
// for local use and dynamic numbers).
std::optional<unsigned> UnregisteredMajor()
{
    std::ifstream devices("/proc/devices");
    std::string line;
    std::vector<unsigned> taken;
    bool inChar = false;
    while (std::getline(devices, line)) {
        if (line.rfind("Character", 0) == 0)
            inChar = true;
        else if (line.rfind("Block", 0) == 0)
            inChar = false;
        else if (inChar && !line.empty())
            taken.push_back(static_cast<unsigned>(std::stoul(line)));
    }
    for (unsigned m = 240; m <= 254; ++m)
        if (std::find(taken.begin(), taken.end(), m) == taken.end() &&
            !std::filesystem::exists("/sys/dev/char/" + std::to_string(m) + ":0"))
            return m;
    return std::nullopt;
}

struct CUnprivilegedScan {
    std::vector<int> ports;
    int openErrors[2] = {0, 0};   // errno of opening COM1 and COM2 directly
};

// Scans the environment's port table in a child that has dropped to uid/gid with
// no supplementary groups, as a user outside dialout would.
std::optional<CUnprivilegedScan> ScanAs(uid_t uid, gid_t gid, std::string& failure)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        failure = "pipe failed";
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0)
            ::_exit(2);
        int result[2 + 256] = {};
        const CPortTable table = CPortTable::FromEnvironment();
        for (int i = 0; i < 2; ++i) {
            const int fd = ::open(table.Device(i + 1)->c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
            result[i] = fd < 0 ? errno : 0;
            if (fd >= 0)
                ::close(fd);
        }
        std::uint8_t out[256] = {};
        const int count = ScanPorts(table, out);
        for (int i = 0; i < count; ++i)
            result[2 + i] = out[i];
        const ssize_t size = static_cast<ssize_t>((2 + count) * sizeof(int));
        ::_exit(::write(fds[1], result, static_cast<std::size_t>(size)) == size ? 0 : 3);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        failure = "fork failed";
        return std::nullopt;
    }
    std::vector<int> got;
    int buf[64];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        got.insert(got.end(), buf, buf + n / static_cast<ssize_t>(sizeof(int)));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() < 2) {
        failure = "the unprivileged child failed (status " + std::to_string(status) + ")";
        return std::nullopt;
    }
    CUnprivilegedScan scan;
    scan.openErrors[0] = got[0];
    scan.openErrors[1] = got[1];
    scan.ports.assign(got.begin() + 2, got.end());
    return scan;
}

// The real thing: root-owned 0600 nodes, one for a terminal every Linux registers
// (5:2, /dev/ptmx), one for a number no driver has, and one for a registered
// device that is not a terminal (1:3, /dev/null). A user outside dialout may open
// none of them, but only the first is listed.
TEST(ScanPorts, UnprivilegedUserSeesOnlyNodesWithHardware)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: makes device nodes with mknod and scans as nobody";
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup)
        GTEST_SKIP() << "no user nobody or group nogroup";
    const std::optional<unsigned> unregistered = UnregisteredMajor();
    if (!unregistered)
        GTEST_SKIP() << "every character major from 240 to 254 is registered here";

    CPortFolder folder;
    ::chmod(folder.Path().c_str(), 0755);   // nobody must reach the nodes to be denied them
    if (::mknod(folder.Entry(1).c_str(), S_IFCHR | 0600, makedev(5, 2)) != 0)
        GTEST_SKIP() << "mknod is not allowed here: " << std::strerror(errno);
    ASSERT_EQ(::mknod(folder.Entry(2).c_str(), S_IFCHR | 0600, makedev(*unregistered, 0)), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mknod(folder.Entry(3).c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
    folder.SetAsPortDir();

    // Root reaches the drivers: the empty number answers ENXIO. (A ptmx node opens
    // only beside its devpts, so root's answer for COM1 depends on the folder.)
    const std::vector<int> asRoot = Scan(CPortTable::FromEnvironment());
    EXPECT_EQ(std::count(asRoot.begin(), asRoot.end(), 2), 0) << "as root";
    EXPECT_EQ(std::count(asRoot.begin(), asRoot.end(), 3), 0) << "as root";

    std::string failure;
    const std::optional<CUnprivilegedScan> scan = ScanAs(nobody->pw_uid, nogroup->gr_gid, failure);
    ASSERT_TRUE(scan) << failure;
    EXPECT_EQ(scan->openErrors[0], EACCES) << "the node must be forbidden, not missing";
    EXPECT_EQ(scan->openErrors[1], EACCES);
    EXPECT_EQ(scan->ports, std::vector<int>{1}) << "major " << *unregistered << " has no driver";
}
#endif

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
