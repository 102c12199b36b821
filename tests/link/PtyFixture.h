#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

// A pseudo-terminal standing in for a serial port: the test plays the terminal
// on the master side; the slave is what the program opens.
class CPty {
public:
    CPty()
    {
        int slave = -1;
        if (::openpty(&m_nMaster, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        m_strSlave = ::ttyname(slave);
        // Kept open so that the slave's settings can be read back at any time.
        m_nSlave = slave;
    }
    ~CPty()
    {
        CloseMaster();
        if (m_nSlave >= 0)
            ::close(m_nSlave);
    }
    CPty(const CPty&) = delete;
    CPty& operator=(const CPty&) = delete;

    int Master() const { return m_nMaster; }
    int Slave() const { return m_nSlave; }
    const std::string& SlavePath() const { return m_strSlave; }

    void Write(const std::string& bytes) const
    {
        ASSERT_EQ(::write(m_nMaster, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `count` bytes came or `timeoutMs` passed without more.
    std::string Read(std::size_t count, int timeoutMs = 2000) const
    {
        std::string got;
        char buf[256];
        while (got.size() < count) {
            pollfd p{m_nMaster, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            const ssize_t n = ::read(m_nMaster, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // The terminal goes away: the slave side is hung up.
    void CloseMaster()
    {
        if (m_nMaster >= 0)
            ::close(m_nMaster);
        m_nMaster = -1;
    }

private:
    int m_nMaster = -1;
    int m_nSlave = -1;
    std::string m_strSlave;
};

// A temporary port folder of COMn entries, set as DORVA4_PORT_DIR while it lives.
class CPortFolder {
public:
    CPortFolder()
    {
        char tmpl[] = "/tmp/dorva4_ports.XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        if (!dir)
            ADD_FAILURE() << "mkdtemp failed";
        else
            m_path = dir;
    }
    ~CPortFolder()
    {
        if (m_bSet)
            ::unsetenv("DORVA4_PORT_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CPortFolder(const CPortFolder&) = delete;
    CPortFolder& operator=(const CPortFolder&) = delete;

    void SetAsPortDir()
    {
        ::setenv("DORVA4_PORT_DIR", m_path.c_str(), 1);
        m_bSet = true;
    }
    // COMn -> target (which need not exist).
    void Link(int n, const std::string& target) const
    {
        std::filesystem::create_symlink(target, Entry(n));
    }
    std::string Entry(int n) const { return (m_path / ("COM" + std::to_string(n))).string(); }
    std::string Path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    bool m_bSet = false;
};
