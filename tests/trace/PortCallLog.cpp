// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the trace test with the port
// call interposer: writes, in order, what the program does to its serial ports to
// the file named by DORVA4_PORT_CALL_LOG, one line each ("<fd> <call> <detail>",
// calls as in PortCallOrder.h).
#include "PortCallInterposer.h"

#include <cstdlib>
#include <fcntl.h>

namespace {

class CPortCallFile : public CPortCallHooks {
public:
    // Called in order, one call at a time.
    void Record(int fd, EPortCall call, const std::string& detail) override
    {
        if (m_nLog == -2) {
            const char* file = std::getenv("DORVA4_PORT_CALL_LOG");
            m_nLog = file ? ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
        }
        if (m_nLog < 0)
            return;
        const std::string line = std::to_string(fd) + " " + PortCallName(call) + " " + detail + "\n";
        (void)!RealWrite(m_nLog, line.data(), line.size());
    }

private:
    int m_nLog = -2;   // -2: not opened yet, -1: no log
};

}  // namespace

CPortCallHooks& PortCallHooks()
{
    static CPortCallFile hooks;
    return hooks;
}
