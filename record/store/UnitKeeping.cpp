/*
 * Runs both keeping steps whatever the first one returns, each with its own reason.
 */
#include "UnitKeeping.h"

CUnitKept KeepUnit(const CUnitFiles& files, CUnitStore& store, const CUnitRecord& unit, const char* origin)
{
    CUnitKept kept;
    kept.bWritten = files.Write(unit, kept.strNotWritten);
    kept.bStored = store.Store(unit, origin, kept.strNotStored);
    return kept;
}
