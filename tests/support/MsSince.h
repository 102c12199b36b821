#pragma once

#include <chrono>

// Milliseconds since `start` on the steady clock, with the fraction.
inline double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
