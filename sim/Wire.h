#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// The line from the tool to the terminal. A pseudo-terminal hands over what the tool
// writes at once and has no speed of its own; a real line carries the bytes at the
// baud rate, 10 bits a byte (8N1), one chunk after the other, and the terminal decodes
// them at the speed the line has while they pass. So a chunk is on the line for
// bytes * 10 / baud after it was written (or after the chunk before it), and a change
// of the line's speed within that time garbles it. That is what happens when a
// program puts back old settings on close right after its last write, without
// waiting for the bytes to leave.
//
// Closing alone garbles nothing: the system lets a serial port's pending output
// leave before it lets go of the port.
//
// The simulator learns of a chunk when it reads it, a little after it was written,
// so it counts the time on the line from the read: it errs towards garbling.
class CWire {
public:
    using Clock = std::chrono::steady_clock;

    struct Outcome {
        std::string bytes;
        long baud = 0;          // the speed the chunk was written at
        std::string garbled;    // why it was garbled; empty when it arrived whole
    };

    // A chunk just read, written at `baud` (0: unknown, then it takes no time).
    void Add(std::string bytes, long baud, Clock::time_point now);
    // Looks at the line's speed now: chunks in flight are garbled when it differs
    // from theirs, and handed over whole once their time on the line has passed.
    // Outcomes come in the order the chunks were written.
    std::vector<Outcome> Check(long baud, Clock::time_point now);
    // When the next chunk is through, or nullopt when the line is idle.
    std::optional<Clock::time_point> NextDue() const;

private:
    struct Chunk {
        std::string bytes;
        long baud;
        Clock::duration onLine;
        Clock::time_point done;
    };
    std::deque<Chunk> m_chunks;
    Clock::time_point m_lineFree{};
};

// "0.26 ms", "2.5 s": how long bytes take on the line, for messages.
std::string WireTimeText(std::chrono::steady_clock::duration duration);
