/*
 * Joins the link, the recorder and, unless logging is off, the log into one chain.
 */
#include "LineRecord.h"

#include <utility>

CLineRecord::CLineRecord(SerialLink& inner, const std::optional<std::filesystem::path>& logFolder,
                         CLineLog::Report report, std::uint64_t logCapBytes)
    : m_link(inner, m_recorder)
{
    if (!logFolder)
        return;
    m_log = std::make_unique<CLineLog>(*logFolder, std::move(report), logCapBytes);
    // The sink keeps a bare pointer; m_log owns the log and is not replaced after this.
    CLineLog* const log = m_log.get();
    m_recorder.AddSink([log](const CLineRow& row) { log->Write(row); });
}
