// The terminal's side of the Windows link tests under Wine. Wine opens COMn
// through the link $WINEPREFIX/dosdevices/comN; this Linux program puts a
// pseudo-terminal behind such links and plays the far end of the line for a
// Windows test program, which drives it over a TCP connection on 127.0.0.1.
//
//   wine_pty_peer <dosdevices folder> <address file>
//
// Writes "127.0.0.1:<port>" into the address file once it listens; runs until
// SIGTERM or SIGINT, then removes its links. Each connection gets a fresh pty on
// a COM number not used before in this run and keeps it until it disconnects.
// The connection speaks lines; every request is answered by "ok ..." or "error ...":
//   (greeting)      COM<n> <slave path>
//   W <hex>         the terminal writes these bytes
//   R <n> <ms>      what the terminal receives: up to n bytes, ending after ms without more
//   H               the terminal goes away (the master closes: a hang-up)
//   S               the slave's settings: <baud> <c_cflag> <c_iflag> <c_oflag> <c_lflag>
//   L pty|missing|file|null|none   what comN links to: the pty, a missing path, a
//                   regular file, /dev/null, nothing
//   X               the pty is made exclusive (TIOCEXCL), as a Linux program holding it
//   O               how often the slave was opened since the last O: ok <count>
#include "HexBytes.h"
#include "ReceiveQuiet.h"
#include "TermiosBaud.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path g_dosdevices;
std::mutex g_mutex;
int g_nNextCom = 10;        // COM numbers below are left to the stage (the program's own ports)
std::set<int> g_setLinked;  // for the clean-up at exit
volatile std::sig_atomic_t g_bStop = 0;

fs::path LinkPath(int com)
{
    return g_dosdevices / ("com" + std::to_string(com));
}

void SetLink(int com, const std::string& target)
{
    std::error_code ec;
    fs::remove(LinkPath(com), ec);
    if (!target.empty())
        fs::create_symlink(target, LinkPath(com));
}

bool SendLine(int sock, const std::string& line)
{
    const std::string text = line + "\n";
    return ::send(sock, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

void Serve(int sock)
{
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        SendLine(sock, "error openpty");
        ::close(sock);
        return;
    }
    const std::string slavePath = ::ttyname(slave);
    // Every open of the slave (by Wine, for the Windows program) is counted.
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (opens >= 0)
        ::inotify_add_watch(opens, slavePath.c_str(), IN_OPEN);
    int com;
    {
        const std::lock_guard lock(g_mutex);
        com = g_nNextCom++;
        SetLink(com, slavePath);
        g_setLinked.insert(com);
    }
    const fs::path file = fs::temp_directory_path() / ("dorva4_peer_file_" + std::to_string(::getpid()) + "_" +
                                                       std::to_string(com));
    SendLine(sock, "COM" + std::to_string(com) + " " + slavePath);

    std::string pending;
    char buf[65536];
    for (;;) {
        std::size_t eol;
        while ((eol = pending.find('\n')) == std::string::npos) {
            const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
            if (n <= 0)
                goto done;
            pending.append(buf, static_cast<std::size_t>(n));
        }
        const std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        std::istringstream in(line);
        std::string op;
        in >> op;
        std::string reply = "ok";
        if (op == "W") {
            std::string hex;
            in >> hex;
            const std::string bytes = Unhex(hex);
            if (master < 0 || ::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                reply = "error write";
        } else if (op == "R") {
            std::size_t count = 0;
            int ms = 0;
            in >> count >> ms;
            reply = "ok " + Hex(master < 0 ? std::string() : ReceiveQuiet(master, count, ms));
        } else if (op == "H") {
            if (master >= 0)
                ::close(master);
            master = -1;
        } else if (op == "S") {
            termios t{};
            if (::tcgetattr(slave, &t) != 0)
                reply = "error tcgetattr";
            else
                reply = "ok " + std::to_string(Baud(::cfgetospeed(&t))) + " " + std::to_string(t.c_cflag) + " " +
                        std::to_string(t.c_iflag) + " " + std::to_string(t.c_oflag) + " " +
                        std::to_string(t.c_lflag);
        } else if (op == "L") {
            std::string kind;
            in >> kind;
            const std::lock_guard lock(g_mutex);
            if (kind == "pty") {
                SetLink(com, slavePath);
            } else if (kind == "missing") {
                SetLink(com, (fs::temp_directory_path() / "dorva4_peer_unplugged").string());
            } else if (kind == "file") {
                std::ofstream(file) << "not a port\n";
                SetLink(com, file.string());
            } else if (kind == "null") {
                SetLink(com, "/dev/null");
            } else if (kind == "none") {
                SetLink(com, "");
            } else {
                reply = "error kind";
            }
        } else if (op == "O") {
            long count = 0;
            alignas(inotify_event) char events[4096];
            for (ssize_t n; opens >= 0 && (n = ::read(opens, events, sizeof events)) > 0;)
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                    count += (e->mask & IN_OPEN) ? 1 : 0;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            reply = opens < 0 ? "error inotify" : "ok " + std::to_string(count);
        } else if (op == "X") {
            if (::ioctl(slave, TIOCEXCL) != 0)
                reply = "error TIOCEXCL";
        } else {
            reply = "error request";
        }
        if (!SendLine(sock, reply))
            break;
    }
done:
    {
        const std::lock_guard lock(g_mutex);
        SetLink(com, "");
        g_setLinked.erase(com);
    }
    std::error_code ec;
    fs::remove(file, ec);
    if (master >= 0)
        ::close(master);
    if (opens >= 0)
        ::close(opens);
    ::close(slave);
    ::close(sock);
}

void Stop(int)
{
    g_bStop = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <dosdevices folder> <address file>\n", argv[0]);
        return 2;
    }
    g_dosdevices = argv[1];
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("wine_pty_peer: listen");
        return 1;
    }
    {
        const std::string tmp = std::string(argv[2]) + ".tmp";
        std::ofstream(tmp) << "127.0.0.1:" << ntohs(addr.sin_port) << "\n";
        fs::rename(tmp, argv[2]);
    }
    struct sigaction sa {};
    sa.sa_handler = Stop;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    while (!g_bStop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        const int sock = ::accept(listener, nullptr, nullptr);
        if (sock >= 0)
            std::thread(Serve, sock).detach();
    }
    const std::lock_guard lock(g_mutex);
    for (const int com : g_setLinked)
        SetLink(com, "");
    return 0;
}
