#pragma once

#include "LineLog.h"
#include "LineRecorder.h"
#include "ObservedLink.h"
#include "SerialLink.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

// The line record of one run, put together the one way the window and a station run
// both use: the observed link over the port's link, the recorder that turns what it
// sees into rows, and the day's log on disk, which gets every row (none when the log
// is off). Sinks and observers added later come after the log.
class CLineRecord {
public:
    // `logFolder`: nullopt turns the log off. `report` gets the log's one problem.
    CLineRecord(SerialLink& inner, const std::optional<std::filesystem::path>& logFolder, CLineLog::Report report,
                std::uint64_t logCapBytes = CLineLog::kDefaultCapBytes);
    CLineRecord(const CLineRecord&) = delete;
    CLineRecord& operator=(const CLineRecord&) = delete;

    // The link the test logic must use.
    CObservedLink& Link() { return m_link; }
    CLineRecorder& Recorder() { return m_recorder; }
    // The log, or nullptr when it is off.
    const CLineLog* Log() const { return m_log.get(); }

private:
    CLineRecorder m_recorder;
    CObservedLink m_link;
    std::unique_ptr<CLineLog> m_log;
};
