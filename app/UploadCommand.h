#pragma once

// DORVA4_Test --upload: sends the bench's pending units to the site database
// (DORVA4_DB) and prints how many went and how many are left. Returns 0 when none
// are left, 1 when some are, 2 when there is no site database or no store to send.
int UploadPending();
