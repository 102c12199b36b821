#pragma once

#include "UnitStore.h"

#include <filesystem>
#include <optional>
#include <string>

// Whatever was written first, a unit whose JSON record is in the log folder is in the
// bench's store: a run killed between the two, a full disk, a store that was read-only
// or locked, a write-ahead log lost after a kill. This finds the records whose unit id
// the store does not have and stores them (with their outbox rows, so the site gets
// them too). Records older than unit ids (no "id") are left alone.
struct CCatchUp {
    int nTaken = 0;         // units stored from their records now
    std::string strError;   // why the store could not take them; empty otherwise
};

// How far back a start looks (by the records' day folders); --upload looks at all.
inline constexpr int kCatchUpDays = 7;

// `days`: the records of today and the days before it, so many in all; nullopt: all.
CCatchUp CatchUpRecords(CUnitStore& store, const std::filesystem::path& folder, std::optional<int> days);
