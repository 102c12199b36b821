#pragma once

// The program's version ("1.0.0.1"): the project's version, the same number as the
// Windows version resource.
const char* AppVersion();
