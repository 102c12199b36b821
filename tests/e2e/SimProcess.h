#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One line of the simulator's transcript.
struct SimLine {
    long long ms = 0;
    long baud = 0;            // 0 for notes
    std::string direction;    // "recv", "send" or "note"
    std::string name;         // request or reply name, "?" for unknown bytes, or the note's topic
    std::string bytes;        // decoded from the hex column
    std::string rest;         // everything after the name (hex, text, remark, note text)

    bool Is(const std::string& dir, const std::string& what) const { return direction == dir && name == what; }
    bool Ignored() const { return rest.find("ignored") != std::string::npos; }
    // Bytes that a change of the line's settings cut while they were being sent.
    bool Garbled() const { return rest.find("garbled") != std::string::npos; }
};

// Parses one transcript line; nullopt for anything else (the device line).
std::optional<SimLine> ParseSimLine(const std::string& line);

// The simulator as a child process in its own temporary folder, linked there as
// COM<port>, with its standard input on a pipe and its transcript in a file.
class CSimProcess {
public:
    CSimProcess() = default;
    ~CSimProcess();
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    // Starts the simulator with these extra arguments and environment changes (an
    // empty value unsets the variable). Returns the device path, or empty on failure.
    std::string Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                      int port = 1);

    const std::string& Dir() const { return m_strDir; }
    std::string LinkPath() const;
    const std::string& Device() const { return m_strDevice; }
    int Pid() const { return m_nPid; }

    void Command(const std::string& line);   // one stdin line
    // Sends "quit" and waits for the exit; the exit status, or -1 on timeout (then killed).
    int Quit(int timeoutMs = 5000);
    // Sends a signal and waits for the exit, as Quit does.
    int Signal(int signal, int timeoutMs = 5000);
    bool Running();

    std::vector<SimLine> Lines() const;
    std::string TranscriptText() const;
    // Waits until the transcript has a line matching `match` at index >= `from`;
    // `pump` runs between looks (e.g. to let a Qt event loop work). Returns its index.
    std::optional<std::size_t> WaitFor(const std::function<bool(const SimLine&)>& match, int timeoutMs,
                                       std::size_t from = 0, const std::function<void(int)>& pump = {}) const;

private:
    // Waits for the simulator to end; kills it when it does not within the time.
    int WaitOrKill(int timeoutMs);
    int m_nPid = -1;
    int m_nStdin = -1;
    std::string m_strDir;
    std::string m_strDevice;
    int m_nPort = 1;
};

// Result of a short run of the simulator that is expected to exit by itself.
struct SimRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
SimRun RunSim(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
