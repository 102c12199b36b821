#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

// One line per event, flushed at once because tests read it while it grows:
//   "<ms> ms <baud> recv|send|note <name> <hex bytes> |<printable>| [remark]"
// <ms> counts from the simulator's start on the monotonic clock; <baud> is the line's
// input speed when the bytes were read or written, "-" for notes.
class CTranscript {
public:
    explicit CTranscript(std::FILE* file);

    // Bytes the tool sent (recv) or the terminal sends (send). An empty remark adds nothing.
    void Bytes(long baud, std::string_view direction, std::string_view name, std::string_view bytes,
               std::string_view remark = {});
    // Bytes that must not appear in the transcript (the entry code): only their count.
    void Hidden(long baud, std::string_view direction, std::string_view name, std::size_t count,
                std::string_view remark = {});
    void Note(std::string_view name, std::string_view text = {});

    long long ElapsedMs() const;

private:
    void Line(long baud, std::string_view direction, std::string_view name, const std::string& rest);

    std::FILE* m_pFile;
    const std::chrono::steady_clock::time_point m_start;
};
