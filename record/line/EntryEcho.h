#pragma once

#include <cstddef>
#include <string>

// Finds the entry code coming back on a line that echoes (a loopback plug, a device
// with echo on), so that its bytes are kept and shown nowhere, as the code sent is.
//
// An echo comes first: the line returns the code as it goes out, before the
// terminal can answer. So the received bytes that go on repeating the code from the
// first one are the echo. Elsewhere (after other bytes, or in a later session) each
// whole repeat is taken out. A read that ends inside what may be a repeat (the
// echo's beginning, or at least kMinCarry bytes that begin the code) has those
// bytes taken out at once, since the caller has them before the next read can
// tell: if the next read does not go on with the code, they stay out. Hiding a few
// bytes of the terminal's own is the lesser harm than showing an access code.
class CEntryEcho {
public:
    static constexpr std::size_t kMinCarry = 3;

    CEntryEcho() = default;
    ~CEntryEcho();
    CEntryEcho(const CEntryEcho&) = delete;
    CEntryEcho& operator=(const CEntryEcho&) = delete;

    // The code just went out: watch what is received from now on.
    void Start(std::string code);
    // The port closed or opened again: what comes next is no echo of the code
    // sent; only repeats are taken out.
    void EndEcho();
    // Takes the bytes that repeat the code out of the next received bytes: the
    // others move to the front, in order. Returns how many were taken out; the
    // last that many of the `count` bytes are left for the caller to overwrite.
    std::size_t Remove(char* bytes, std::size_t count);

private:
    std::string m_strCode;          // empty: no code went out yet
    bool m_bLeading = false;        // every byte since the code went out repeated it
    std::size_t m_nCarry = 0;       // bytes of a repeat the last read ended inside
};
