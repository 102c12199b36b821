#pragma once

#include <string>

// The guest's line to the host's vm_peer (tests/vm/vm_peer.cpp): a virtio serial
// port that the guest's start-up names in DORVA4_VM_CONTROL. One request a line;
// see vm_peer for the requests.
class CVmControl {
public:
    CVmControl();
    ~CVmControl();
    CVmControl(const CVmControl&) = delete;
    CVmControl& operator=(const CVmControl&) = delete;

    bool IsOpen() const { return m_nFd >= 0; }
    // The reply without its "ok " ("error ..." stays as it is).
    std::string Ask(const std::string& request);
    bool AskOk(const std::string& request, std::string* reply = nullptr);

    // Shorthands for the lines "uart" and "usb".
    long Speed(const std::string& line);
    void Write(const std::string& line, const std::string& bytes, int delayMs = 0);
    std::string Read(const std::string& line, std::size_t max, int quietMs);
    void Drop(const std::string& line);
    void Sink(const std::string& line, int ms);
    void Unplug(int delayMs);
    // Empty when the adapter is plugged in again, else why not.
    std::string Plug();

private:
    int m_nFd = -1;
    std::string m_strPending;
};

// Waits until path exists (true) or gone (false) in this state, at most timeoutMs.
bool WaitForPath(const std::string& path, bool exists, int timeoutMs);
