#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// How long a station run waits at its end for the site database to take its units.
inline constexpr int kStationUploadWaitMs = 2000;

// At the end of a station run, once its units are in the bench's store (`storeFile`;
// nullopt when the log folder is off): when DORVA4_DB is set, the pending units go to
// the site database, waited for at most kStationUploadWaitMs. Units the server did
// not take stay pending, and `say` tells so (redacted). Nothing is said when they went.
// The wait also ends as soon as `stop` says so (a signal: the run ends at once).
void UploadAtRunEnd(const std::optional<std::filesystem::path>& storeFile,
                    const std::function<void(const std::string&)>& say, const std::function<bool()>& stop);

// True once a run's end left an upload pass running (the wait ran out or was cut
// short): its thread may be inside Qt's SQL driver or libpq, so the process must end
// without the static destructors it could still be using (std::_Exit).
bool UploadPassLeftRunning();
