#pragma once

#include <string>

// The terminal's end of the line: the master side of a pseudo-terminal. The tool
// opens the slave device (directly or through a COMn link) as its serial port.
//
// The simulator holds no slave descriptor of its own, so that it sees the tool
// closing the port (the master then reports a hang-up until the next open) and
// can drop what the terminal sends meanwhile, as a real line would, instead of
// queueing it for the next session. tcgetattr on the master returns the slave's
// line settings; they outlive a close, though the tool may put back older ones as
// it closes.
class CPtyPort {
public:
    CPtyPort() = default;
    ~CPtyPort();
    CPtyPort(const CPtyPort&) = delete;
    CPtyPort& operator=(const CPtyPort&) = delete;

    // Opens the pseudo-terminal in raw mode at 9600 bit/s. Error text on failure.
    std::string Open();
    // Creates dir/COM<port> -> the slave device (replacing an older link, never a file).
    std::string Link(const std::string& dir, int port);
    // Removes the link made by Link, if it still points at this device.
    void Unlink();

    const std::string& DevicePath() const { return m_strDevice; }
    int Fd() const { return m_nMaster; }

    // Whether the tool has the slave open, checked now without waiting.
    bool PeerOpen() const;
    // Whether the slave was closed since the last call. A close followed at once by
    // a new open leaves no hang-up for PeerOpen to see; the close is still reported.
    bool ClosedSinceLastLook();
    // The line's input speed in bit/s as the tool last set it, or 0 when unknown.
    long Baud() const;

    // Reads what is there. > 0 bytes read; 0 nothing yet; < 0 the tool closed the port.
    long Read(std::string& bytes);
    // Writes all bytes; false when the tool does not have the port open or the write fails.
    bool Write(const std::string& bytes);

private:
    int m_nMaster = -1;
    int m_nWatch = -1;   // inotify on the slave device: its closes, in order
    std::string m_strDevice;
    std::string m_strLink;
};
