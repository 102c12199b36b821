#pragma once

#include <termios.h>

// A termios speed constant as bits per second: every Bn is n (B0 is a hang-up), or
// -1 for a code with no constant (BOTHER: a rate set in bits per second).
inline long Baud(speed_t speed)
{
#define DORVA4_BAUD_ROW(n) {B##n, n}
    static const struct {
        speed_t speed;
        long baud;
    } table[] = {
        DORVA4_BAUD_ROW(0),       DORVA4_BAUD_ROW(50),      DORVA4_BAUD_ROW(75),      DORVA4_BAUD_ROW(110),
        DORVA4_BAUD_ROW(134),     DORVA4_BAUD_ROW(150),     DORVA4_BAUD_ROW(200),     DORVA4_BAUD_ROW(300),
        DORVA4_BAUD_ROW(600),     DORVA4_BAUD_ROW(1200),    DORVA4_BAUD_ROW(1800),    DORVA4_BAUD_ROW(2400),
        DORVA4_BAUD_ROW(4800),    DORVA4_BAUD_ROW(9600),    DORVA4_BAUD_ROW(19200),   DORVA4_BAUD_ROW(38400),
        DORVA4_BAUD_ROW(57600),   DORVA4_BAUD_ROW(115200),  DORVA4_BAUD_ROW(230400),
#ifdef B460800
        DORVA4_BAUD_ROW(460800),  DORVA4_BAUD_ROW(500000),  DORVA4_BAUD_ROW(576000),  DORVA4_BAUD_ROW(921600),
        DORVA4_BAUD_ROW(1000000), DORVA4_BAUD_ROW(1152000), DORVA4_BAUD_ROW(1500000), DORVA4_BAUD_ROW(2000000),
        DORVA4_BAUD_ROW(2500000), DORVA4_BAUD_ROW(3000000), DORVA4_BAUD_ROW(3500000), DORVA4_BAUD_ROW(4000000),
#endif
    };
#undef DORVA4_BAUD_ROW
    for (const auto& row : table)
        if (row.speed == speed)
            return row.baud;
    return -1;
}
