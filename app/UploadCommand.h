#pragma once

// DORVA4_Test --upload: takes every unit whose record the store lacks into it, sends
// the bench's pending units to the site database (DORVA4_DB) and prints how many the
// site took, how many it had already, how many are left and how many came from
// records. Returns 0 when none
// are left, 1 when some are, 2 when there is no site database or no store to send.
int UploadPending();
