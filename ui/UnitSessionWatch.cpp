/*
 * Feeds a test window's click and label signals, and word of a lost line, into one unit session,
 * and writes the records that session hands back. Records return through the callback given to the
 * session, which calls Write, so Write is never called directly here. Without a folder the session
 * still runs but nothing is written.
 */
#include "UnitSessionWatch.h"

#include <cstdio>

CUnitSessionWatch::CUnitSessionWatch(CTestWindow& window, CLineRecorder& recorder, CLinkFaultWatch& faults,
                                     CUnitRecord base, std::optional<std::filesystem::path> folder,
                                     std::ostream* err)
    : m_pErr(err),
      m_session(
          std::move(base), [this](const CUnitRecord& record) { Write(record); }, WallNowMs)
{
    if (folder)
        m_files.emplace(*folder);
    connect(&window, &CTestWindow::clickStarted, this, [this](int id) { m_session.OnClickStarted(id); });
    connect(&window, &CTestWindow::clickFinished, this, [this](int id) { m_session.OnClickFinished(id); });
    connect(&window, &CTestWindow::labelShown, this,
            [this](int id, const std::string& bytes) { m_session.OnLabelShown(id, bytes); });
    m_session.WatchLine(recorder, faults);
}

CUnitSessionWatch::~CUnitSessionWatch()
{
    // Ends the session while the members Write uses, m_files and m_pErr, are still alive.
    End();
}

void CUnitSessionWatch::OnLineLost(const std::string& reason)
{
    m_session.OnLineLost(reason);
}

void CUnitSessionWatch::End()
{
    m_session.End();
}

std::optional<std::filesystem::path> CUnitSessionWatch::TodayFolder() const
{
    if (!m_files)
        return std::nullopt;
    // The folder follows the clock at each call, so don't keep the answer past midnight.
    return m_files->DayFolder(WallNowMs());
}

void CUnitSessionWatch::Write(const CUnitRecord& record)
{
    if (!m_files)
        return;
    std::string error;
    if (m_files->Write(record, error))
        return;
    // Each lost record in the monitor's status bar; on standard error once, like the
    // log's own problem: the tool runs on.
    emit recordNotWritten(QStringLiteral("Unit record not written: %1").arg(QString::fromStdString(error)));
    if (m_bReported)
        return;
    // Never reset: a later failure, even for another reason, only emits the signal.
    m_bReported = true;
    const std::string text = "DORVA4_Test: unit record not written: " + error + "\n";
    if (m_pErr)
        *m_pErr << text << std::flush;
    else
        std::fputs(text.c_str(), stderr);
}
