#pragma once

#include <array>

// The baud-rate box's items, in order; the first is selected at start. The window
// fills its box from here, and the tests' virtual window does the same.
inline constexpr std::array<const char*, 4> kBaudRates = {"115200", "57600", "38400", "19200"};
