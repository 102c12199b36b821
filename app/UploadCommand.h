#pragma once

#include "ExitStatus.h"

// DORVA4_Test --upload: takes every unit whose record the store lacks into it, sends
// the bench's pending units to the site database (DORVA4_DB) and prints how many the
// site took, how many it had already, how many are left and how many came from
// records. Returns one of kUploadExitStatuses.
inline constexpr int kUploadAllSent = 0;
inline constexpr int kUploadSomeLeft = 1;
inline constexpr int kUploadNothingToSend = 2;
inline constexpr CExitStatus kUploadExitStatuses[] = {
    {kUploadAllSent, "none are left"},
    {kUploadSomeLeft, "some are left (the site stopped answering or refused them, a record stayed out\n"
                      "of the store, or the store cannot be read)"},
    {kUploadNothingToSend, "DORVA4_DB or the log folder is not set, or DORVA4_DB cannot be used"},
};
int UploadPending();
