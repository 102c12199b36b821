#include "UnitSessionWatch.h"

#include <cstdio>

CUnitSessionWatch::CUnitSessionWatch(CTestWindow& window, CLineRecorder& recorder, CLinkFaultWatch& faults,
                                     CUnitRecord base, std::optional<std::filesystem::path> folder,
                                     std::ostream* err)
    : m_faults(faults),
      m_nFaultsSeen(faults.Faults()),
      m_pErr(err),
      m_session(
          std::move(base), [this](const CUnitRecord& record) { Write(record); }, WallNowMs)
{
    if (folder)
        m_files.emplace(*folder);
    connect(&window, &CTestWindow::clickStarted, this, [this](int id) {
        NoteFaults();
        m_session.OnClickStarted(id);
    });
    connect(&window, &CTestWindow::clickFinished, this, [this](int id) {
        NoteFaults();
        m_session.OnClickFinished(id);
    });
    connect(&window, &CTestWindow::labelShown, this, [this](int id, const std::string& bytes) {
        NoteFaults();
        m_session.OnLabelShown(id, bytes);
    });
    // The entry code going out starts a session (only its length is in the row).
    recorder.AddSink([this, &faults](const CLineRow& row) {
        if (row.kind == CLineRow::Kind::Sent && row.nSecretBytes > 0)
            m_session.OnEntrySent(row.strPort, faults.PortDevice(row.strPort), static_cast<int>(row.nBaud));
    });
}

CUnitSessionWatch::~CUnitSessionWatch()
{
    End();
}

void CUnitSessionWatch::OnLineLost(const std::string& reason)
{
    m_session.OnLineLost(reason);
}

void CUnitSessionWatch::End()
{
    NoteFaults();
    m_session.End();
}

std::optional<std::filesystem::path> CUnitSessionWatch::TodayFolder() const
{
    if (!m_files)
        return std::nullopt;
    return m_files->DayFolder(WallNowMs());
}

void CUnitSessionWatch::NoteFaults()
{
    // Faults since the last event belong to the steps open now.
    const long long faults = m_faults.Faults();
    if (faults != m_nFaultsSeen)
        m_session.OnLineFault();
    m_nFaultsSeen = faults;
}

void CUnitSessionWatch::Write(const CUnitRecord& record)
{
    if (!m_files)
        return;
    std::string error;
    if (m_files->Write(record, error) || m_bReported)
        return;
    // Once, like the log's own problem: the tool runs on without unit records.
    m_bReported = true;
    const std::string text = "DORVA4_Test: unit record not written: " + error + "\n";
    if (m_pErr)
        *m_pErr << text << std::flush;
    else
        std::fputs(text.c_str(), stderr);
}
