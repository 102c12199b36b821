#pragma once

#include "SerialLink.h"

#include <string>
#include <vector>

// Everything the link receives until `count` bytes are in or a receive gets nothing.
inline std::string ReceiveAll(SerialLink& link, std::size_t count, int gapMs = 50, int firstMs = 1000,
                              int capacity = 1024)
{
    std::string got;
    std::vector<char> buf(static_cast<std::size_t>(capacity));
    while (got.size() < count) {
        const int n = link.LinkReceiveTimed(capacity, buf.data(), gapMs, firstMs);
        if (n <= 0)
            break;
        got.append(buf.data(), static_cast<std::size_t>(n));
    }
    return got;
}
