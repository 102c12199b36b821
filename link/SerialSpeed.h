#pragma once

#include <cstdint>

// Line speeds in plain bits per second, for rates without a Bxxx constant (Linux:
// termios2 with BOTHER). In a file of its own because the kernel's <asm/termbits.h>
// it needs redefines what <termios.h> declares.

// Sets the port's input and output speed to `baud`, leaving every other setting as
// it is. False (errno set) when the driver refuses.
bool SetLineSpeed(int fd, std::uint32_t baud);
// The output speed the port now has, in bit/s (the driver's own rounding of what
// was asked), or 0 when it cannot be read.
std::uint32_t LineSpeed(int fd);
