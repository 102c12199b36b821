#pragma once

#include "UnitFiles.h"
#include "UnitStore.h"

#include <string>

// What keeping one unit on this bench came to.
struct CUnitKept {
    bool bWritten = false;       // its record files are written
    std::string strNotWritten;   // else why not
    bool bStored = false;        // the store has it
    std::string strNotStored;    // else why not
};

// How each loss is said, before its reason ("unit not stored: ...").
inline constexpr const char* kUnitRecordNotWritten = "unit record not written";
inline constexpr const char* kUnitNotStored = "unit not stored";

// Keeps one finished unit: its record files (the JSON record and the day's CSV row),
// then its row in the bench's store. The files go first: a unit the store lacks is
// taken in from its record later (RecordCatchUp.h), never the other way round.
// `origin` is CUnitStore::kWindow or kStation.
CUnitKept KeepUnit(const CUnitFiles& files, CUnitStore& store, const CUnitRecord& unit, const char* origin);
