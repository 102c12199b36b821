#include "Libpq.h"

const CLibpq* Libpq(std::string& /*error*/)
{
    // Linked in statically, with Qt's driver.
    static const CLibpq functions{&PQconninfoParse, &PQconninfoFree, &PQfreemem};
    return &functions;
}
