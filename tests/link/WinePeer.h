#pragma once

// The far end of a COM port for the Windows link tests under Wine: a pseudo-terminal
// on Linux behind $WINEPREFIX/dosdevices/comN, held by tests/windows/wine_pty_peer,
// which this class drives over TCP (the address is in DORVA4_WINE_PEER; scripts/test
// windows starts the peer). One object is one port, released when it dies.
#include <winsock2.h>

#include "HexBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

inline constexpr const char* kPeerSetting = "DORVA4_WINE_PEER";

// Why the peer cannot be had, or empty (e.g. on a real Windows machine there is none).
inline std::string PeerMissing()
{
    return std::getenv(kPeerSetting) ? std::string()
                                     : std::string("needs the pseudo-terminal peer of `scripts/test windows` (Wine "
                                                   "on Linux); ") + kPeerSetting + " is not set";
}

// Skips the test when no peer is there.
#define SKIP_WITHOUT_PEER()                                         \
    do {                                                            \
        if (const std::string why = PeerMissing(); !why.empty())    \
            GTEST_SKIP() << why;                                    \
    } while (0)

class CPeerPort {
public:
    CPeerPort()
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        const char* address = std::getenv(kPeerSetting);
        if (!address) {
            ADD_FAILURE() << kPeerSetting << " is not set";
            return;
        }
        const std::string text = address;
        const std::size_t colon = text.rfind(':');
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = ::inet_addr(text.substr(0, colon).c_str());
        addr.sin_port = ::htons(static_cast<u_short>(std::atoi(text.c_str() + colon + 1)));
        m_sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_sock == INVALID_SOCKET ||
            ::connect(m_sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "cannot reach the pty peer at " << text;
            return;
        }
        std::istringstream greeting(Line());
        std::string com;
        greeting >> com >> m_strSlave;
        m_nCom = com.size() > 3 ? std::atoi(com.c_str() + 3) : 0;
        if (m_nCom <= 0)
            ADD_FAILURE() << "no port from the pty peer";
    }
    ~CPeerPort()
    {
        if (m_sock != INVALID_SOCKET)
            ::closesocket(m_sock);
        ::WSACleanup();
    }
    CPeerPort(const CPeerPort&) = delete;
    CPeerPort& operator=(const CPeerPort&) = delete;

    int Com() const { return m_nCom; }
    std::string Name() const { return "COM" + std::to_string(m_nCom); }
    std::string Device() const { return "\\\\.\\" + Name(); }
    std::string Opening(const std::string& settings = "115200,N,8,1") const { return Device() + "," + settings; }
    // What the link says once the line hung up: the pty, and so Wine's COM name, is gone.
    std::string LostReason() const { return Name() + " was disconnected"; }

    // The terminal writes these bytes.
    void Write(const std::string& bytes) { Expect(Request("W " + (bytes.empty() ? std::string("-") : Hex(bytes)))); }
    // Reads until `count` bytes came or `timeoutMs` passed without more.
    std::string Read(std::size_t count, int timeoutMs = 2000)
    {
        const std::string reply = Request("R " + std::to_string(count) + " " + std::to_string(timeoutMs));
        Expect(reply);
        return reply.size() > 3 ? Unhex(reply.substr(3)) : std::string();
    }
    // The terminal goes away: the line hangs up.
    void HangUp() { Expect(Request("H")); }
    // What COMn stands for: "pty", "missing", "file", "null" or "none".
    void Link(const std::string& kind) { Expect(Request("L " + kind)); }
    // A Linux program holds the pty exclusively (TIOCEXCL).
    void HoldExclusively() { Expect(Request("X")); }
    // How often the pty was opened (by Wine, for a Windows program) since the last call.
    int Opens()
    {
        const std::string reply = Request("O");
        Expect(reply);
        return reply.size() > 3 ? std::atoi(reply.c_str() + 3) : -1;
    }

    // The line settings the slave side has now, as termios reports them.
    struct Settings {
        long baud = 0;
        unsigned long cflag = 0, iflag = 0, oflag = 0, lflag = 0;
    };
    Settings LineSettings()
    {
        const std::string reply = Request("S");
        Expect(reply);
        Settings s;
        std::istringstream in(reply.substr(std::min<std::size_t>(3, reply.size())));
        in >> s.baud >> s.cflag >> s.iflag >> s.oflag >> s.lflag;
        return s;
    }

private:
    std::string Request(const std::string& line)
    {
        const std::string text = line + "\n";
        if (m_sock == INVALID_SOCKET ||
            ::send(m_sock, text.data(), static_cast<int>(text.size()), 0) != static_cast<int>(text.size()))
            return "error send";
        return Line();
    }
    std::string Line()
    {
        std::string line;
        char c;
        while (m_sock != INVALID_SOCKET && ::recv(m_sock, &c, 1, 0) == 1 && c != '\n')
            line += c;
        return line;
    }
    static void Expect(const std::string& reply) { EXPECT_EQ(reply.substr(0, 2), "ok") << reply; }

    SOCKET m_sock = INVALID_SOCKET;
    int m_nCom = 0;
    std::string m_strSlave;
};
