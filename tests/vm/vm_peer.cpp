// The host's side of the VM stage (tests/vm/run). It plays the far end of the
// guest's serial lines and does for the guest's tests what only the host can: look
// at a line from outside and unplug or replug the guest's USB adapter through
// QEMU's monitor.
//
//   vm_peer --control SOCKET --monitor SOCKET [--lines]
//
// With --lines it opens two pseudo-terminals, "uart" (the guest's 16550, ttyS1)
// and "usb" (its FTDI adapter, ttyUSB0), and prints "uart <slave>" and "usb <slave>"
// for QEMU's `-chardev serial,path=`; without, the lines belong to simulators and
// only the monitor commands work. Then it prints "ready", waits for QEMU to connect
// to the control socket (the guest's virtio port "ctl") and answers one request a
// line, "ok ..." or "error ...", until QEMU goes:
//   speed LINE                 the line's speed as the guest set it (tcgetattr here)
//   write LINE DELAY_MS HEX    the far end writes these bytes, DELAY_MS from now
//   read LINE MAX QUIET_MS     what the far end received: up to MAX bytes, ending
//                              after QUIET_MS without more (also the first wait)
//   drop LINE                  forgets what the far end received so far (and
//                              ends a sink)
//   sink LINE MS               reads and forgets everything for the next MS
//   unplug DELAY_MS            pulls the FTDI adapter out, DELAY_MS from now
//   plug                       plugs it in again
// The far end reads only when asked. QEMU's usb-serial writes to the host without
// ever giving up (it stalls the whole guest while the pty is full), so a test that
// writes on and on to the adapter asks for a sink first.
#include "HexBytes.h"
#include "ReceiveQuiet.h"
#include "TermiosBaud.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// How the guest's adapter is plugged in: the stage's QEMU command line adds the
// same device at start.
constexpr const char* kUsbDevice = "usb-serial,bus=xhci.0,port=1,chardev=usb,id=ftdi,serial=DORVA4VM0001";

std::mutex g_mutex;   // the lines and the monitor, for the delayed actions
std::map<std::string, int> g_lines;   // name -> pty master
std::string g_strMonitor;
// A sink ends when this changes (a drop, or a newer sink).
std::atomic<unsigned> g_nSinkGeneration{0};

int UnixSocket(const std::string& path, bool listen)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const auto* sa = reinterpret_cast<const sockaddr*>(&address);
    if (listen) {
        ::unlink(path.c_str());
        if (::bind(fd, sa, sizeof address) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            return -1;
        }
    } else if (::connect(fd, sa, sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One human-monitor command; its output, or "error ..." when the monitor cannot be
// reached. The monitor ends each answer with its prompt.
std::string Monitor(const std::string& command)
{
    const int fd = UnixSocket(g_strMonitor, false);
    if (fd < 0)
        return std::string("error monitor: ") + std::strerror(errno);
    const auto untilPrompt = [fd] {
        std::string text;
        char buffer[4096];
        while (text.find("(qemu) ") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    };
    untilPrompt();   // the greeting
    const std::string line = command + "\n";
    std::string answer;
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
        answer = untilPrompt();
    ::close(fd);
    // The monitor echoes the command (with terminal escapes) before its answer.
    if (const std::size_t at = answer.find("\r\n"); at != std::string::npos)
        answer.erase(0, at + 2);
    if (const std::size_t at = answer.rfind("(qemu) "); at != std::string::npos)
        answer.erase(at);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    return answer;
}

std::string Plug()
{
    // The old device may still be on its way out (its id and its chardev are taken
    // until it is gone): try again for a while.
    std::string answer;
    for (int attempt = 0; attempt < 50; ++attempt) {
        answer = Monitor(std::string("device_add ") + kUsbDevice);
        if (answer.empty())
            return "ok";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "error device_add: " + answer;
}

std::string Answer(const std::string& request)
{
    std::istringstream in(request);
    std::string verb, name;
    in >> verb;
    int master = -1;
    if (verb == "speed" || verb == "write" || verb == "read" || verb == "drop" || verb == "sink") {
        in >> name;
        const std::lock_guard lock(g_mutex);
        const auto line = g_lines.find(name);
        if (line == g_lines.end())
            return "error no line " + name;
        master = line->second;
    }
    if (verb == "speed") {
        termios t{};
        if (::tcgetattr(master, &t) != 0)
            return std::string("error tcgetattr: ") + std::strerror(errno);
        return "ok " + std::to_string(Baud(cfgetispeed(&t)));
    }
    if (verb == "write") {
        int delayMs = 0;
        std::string hex;
        in >> delayMs >> hex;
        std::thread([master, delayMs, bytes = Unhex(hex)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            const std::lock_guard lock(g_mutex);
            if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                std::fprintf(stderr, "vm_peer: write: %s\n", std::strerror(errno));
        }).detach();
        return "ok";
    }
    if (verb == "read") {
        std::size_t max = 0;
        int quietMs = 0;
        in >> max >> quietMs;
        return "ok " + Hex(ReceiveQuiet(master, max, quietMs));
    }
    if (verb == "drop") {
        ++g_nSinkGeneration;
        return "ok " + std::to_string(ReceiveQuiet(master, 1 << 30, 100).size());
    }
    if (verb == "sink") {
        int ms = 0;
        in >> ms;
        const unsigned generation = ++g_nSinkGeneration;
        std::thread([master, ms, generation] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < end && g_nSinkGeneration == generation)
                ReceiveQuiet(master, 65536, 20);
        }).detach();
        return "ok";
    }
    if (verb == "unplug") {
        int delayMs = 0;
        in >> delayMs;
        std::thread([delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            const std::lock_guard lock(g_mutex);
            const std::string answer = Monitor("device_del ftdi");
            if (!answer.empty())
                std::fprintf(stderr, "vm_peer: device_del: %s\n", answer.c_str());
        }).detach();
        return "ok";
    }
    if (verb == "plug") {
        const std::lock_guard lock(g_mutex);
        return Plug();
    }
    return "error unknown request: " + request;
}

int OpenLine(const std::string& name)
{
    int master = -1, slave = -1;
    char path[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    if (::openpty(&master, &slave, path, &raw, nullptr) != 0)
        return -1;
    // QEMU opens the slave by its path; this end keeps none, so the line's settings
    // are QEMU's alone.
    ::close(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    g_lines[name] = master;
    std::printf("%s %s\n", name.c_str(), path);
    return master;
}
}  // namespace

int main(int argc, char* argv[])
{
    std::string control;
    bool lines = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--control" && i + 1 < argc)
            control = argv[++i];
        else if (arg == "--monitor" && i + 1 < argc)
            g_strMonitor = argv[++i];
        else if (arg == "--lines")
            lines = true;
        else {
            std::fprintf(stderr, "usage: vm_peer --control SOCKET --monitor SOCKET [--lines]\n");
            return 2;
        }
    }
    if (control.empty() || g_strMonitor.empty()) {
        std::fprintf(stderr, "usage: vm_peer --control SOCKET --monitor SOCKET [--lines]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (lines && (OpenLine("uart") < 0 || OpenLine("usb") < 0)) {
        std::fprintf(stderr, "vm_peer: openpty: %s\n", std::strerror(errno));
        return 1;
    }
    const int server = UnixSocket(control, true);
    if (server < 0) {
        std::fprintf(stderr, "vm_peer: %s: %s\n", control.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const int connection = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return 1;
    std::string pending;
    char buffer[65536];
    for (;;) {
        std::size_t eol;
        while ((eol = pending.find('\n')) == std::string::npos) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0)
                return 0;   // QEMU went
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        std::string request = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        if (!request.empty() && request.back() == '\r')
            request.pop_back();
        if (request.empty())
            continue;
        const std::string reply = Answer(request) + "\n";
        if (::write(connection, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
            return 0;
    }
}
