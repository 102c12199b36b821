#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The operator's answers and scanned labels: whole lines from standard input. A
// scanner types its line and ends it with Enter; nothing is taken before the line is
// complete. Lines piped in all at once are kept for the prompts that follow.
//
// Standard input is read by a thread of its own, started on the first read, so that
// a wait can end on time or on a signal on every system (a console, a pipe, a file).
class CStationInput {
public:
    enum class Got { Line, Timeout, Closed, Interrupted };

    CStationInput();
    ~CStationInput();

    // The next line (without its line end) into `line`. Waits at most `limit`
    // (nullopt: as long as it takes); a signal (StationSignals.h) ends the wait.
    // Closed: standard input ended and no line is left.
    Got ReadLine(std::string& line, std::optional<std::chrono::milliseconds> limit);

    // A slot's run also hears the run of every slot on standard input: a line that
    // begins with kControlMark is handed, without the mark, to `control` on the
    // reader's thread and is never an answer. "eof" ends the answers as the end of
    // input would; the end of input itself (the run of every slot is gone) is handed
    // on as "closed". Starts the reader now; call before the first ReadLine.
    void TakeControlLines(std::function<void(const std::string&)> control);
    static constexpr char kControlMark = '\x1f';

    struct CShared;   // what the reader thread and the reads share (StationInput.cpp)

private:
    void StartReader();
    std::shared_ptr<CShared> m_shared;
    bool m_bStarted = false;
};
