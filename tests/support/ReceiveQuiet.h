#pragma once

#include <algorithm>
#include <poll.h>
#include <string>
#include <unistd.h>

// What a descriptor gives until `max` bytes are in or `quietMs` pass without more
// (the test peers' far end of a line, the master side of a pty).
inline std::string ReceiveQuiet(int fd, std::size_t max, int quietMs)
{
    std::string got;
    char buffer[4096];
    while (got.size() < max) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN))
            break;
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}
