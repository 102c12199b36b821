#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One run of the real DORVA4_Test as a child process, as a script would start it.
struct CToolRun {
    int status = -1;        // exit status; 128 + n when killed by signal n; -1 on timeout (then killed)
    bool signalled = false; // ended by a signal rather than by exit()
    std::string out, err;
    long long ms = 0;       // from start to exit
    long long nSignalMs = -1;   // from start to the signal, when one was sent
};

// What a run's standard streams and limits are, beyond a script's defaults.
struct CToolIo {
    std::optional<std::string> input;    // written to standard input (nullopt: the test's own)
    bool bKeepInputOpen = false;         // no end of input after it: an operator who does not answer
    bool bCloseOutputAfterFirstLine = false;   // as `| head -1` does
    long long nFileSizeLimit = 0;        // > 0: writes beyond this size fail, as on a full disk
    // Instead of a text on standard error: the signal goes once this says so, asked
    // about every 50 ms with the tool's process id and the ms since its start.
    std::function<bool(int pid, long long ms)> signalWhen;
    bool bWhenOnOutput = false;          // `when` is looked for on standard output instead
    int nSignalDelayUs = 0;              // the signal goes this long after `when` showed
};

// Runs DORVA4_Test with these arguments and environment changes (an empty value
// unsets the variable). With `signal`, sends it once standard error holds `when`.
CToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 int timeoutMs = 60000, int signal = 0, const std::string& when = {});
CToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const CToolIo& io, int timeoutMs = 60000, int signal = 0, const std::string& when = {});
