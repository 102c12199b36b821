/*
 * Sends one text request at a time to the control device and blocks until a whole reply line is
 * back. The command methods build their request and pass it through Ask, directly or by AskOk, so
 * they share one descriptor and one buffer of unread input. WaitForPath stands apart and polls the
 * file system.
 */
#include "VmControl.h"

#include "HexBytes.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

CVmControl::CVmControl()
{
    // Unset, empty or unopenable, the path leaves the descriptor negative, and Ask then answers
    // with an error.
    if (const char* path = std::getenv("DORVA4_VM_CONTROL"); path && *path)
        m_nFd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

CVmControl::~CVmControl()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

std::string CVmControl::Ask(const std::string& request)
{
    if (m_nFd < 0)
        return "error no control line (DORVA4_VM_CONTROL)";
    const std::string line = request + "\n";
    if (::write(m_nFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "error cannot write to the control line";
    std::size_t eol;
    char buffer[4096];
    // Searches before reading: an earlier read may have brought more than one line, and the rest
    // waits in m_strPending.
    while ((eol = m_strPending.find('\n')) == std::string::npos) {
        const ssize_t n = ::read(m_nFd, buffer, sizeof buffer);
        if (n <= 0)
            return "error the control line closed";
        m_strPending.append(buffer, static_cast<std::size_t>(n));
    }
    std::string reply = m_strPending.substr(0, eol);
    m_strPending.erase(0, eol + 1);
    // "ok 9600" gives "9600"; a bare "ok" gives an empty string, where substr(3) would throw.
    if (reply.rfind("ok", 0) == 0)
        return reply.size() > 3 ? reply.substr(3) : std::string();
    return reply;
}

bool CVmControl::AskOk(const std::string& request, std::string* reply)
{
    const std::string answer = Ask(request);
    if (reply)
        *reply = answer;
    // Ask's own failures also begin with "error", so they count like the peer's.
    return answer.rfind("error", 0) != 0;
}

long CVmControl::Speed(const std::string& line)
{
    std::string reply;
    return AskOk("speed " + line, &reply) ? std::atol(reply.c_str()) : -1;
}

void CVmControl::Write(const std::string& line, const std::string& bytes, int delayMs)
{
    // As hex, a newline among the bytes cannot end the request early.
    Ask("write " + line + " " + std::to_string(delayMs) + " " + Hex(bytes));
}

std::string CVmControl::Read(const std::string& line, std::size_t max, int quietMs)
{
    std::string reply;
    if (!AskOk("read " + line + " " + std::to_string(max) + " " + std::to_string(quietMs), &reply))
        return {};
    return Unhex(reply);
}

void CVmControl::Drop(const std::string& line)
{
    Ask("drop " + line);
}

void CVmControl::Sink(const std::string& line, int ms)
{
    Ask("sink " + line + " " + std::to_string(ms));
}

void CVmControl::Unplug(int delayMs)
{
    Ask("unplug " + std::to_string(delayMs));
}

std::string CVmControl::Plug()
{
    std::string reply;
    return AskOk("plug", &reply) ? std::string() : reply;
}

bool WaitForPath(const std::string& path, bool exists, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before the deadline, so a timeout of 0 still gets one look.
        if ((::access(path.c_str(), F_OK) == 0) == exists)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
