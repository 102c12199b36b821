#pragma once

#include <libpq-fe.h>

#include <string>

// The few libpq functions the program calls itself (Qt's PostgreSQL driver reaches
// libpq on its own). On Linux libpq is loaded the first time they are needed, so a
// process that never names a site database never maps libpq and the libraries it
// pulls in; the Windows program has it built in.
struct CLibpq {
    decltype(&PQconninfoParse) pfnConninfoParse = nullptr;
    decltype(&PQconninfoFree) pfnConninfoFree = nullptr;
    decltype(&PQfreemem) pfnFreemem = nullptr;
};

// libpq's functions, or nullptr with the reason when it cannot be loaded.
const CLibpq* Libpq(std::string& error);
