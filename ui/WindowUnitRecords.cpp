#include "WindowUnitRecords.h"

#include "ErrorOutput.h"
#include "LocalTime.h"
#include "ProgramName.h"
#include "RecordCatchUp.h"
#include "UnitKeeping.h"

CWindowUnitRecords::CWindowUnitRecords(CTestWindow& window, CObservedLink& link, CUnitRecord base,
                                     std::optional<std::filesystem::path> folder, std::ostream* err)
    : m_link(link),
      m_pErr(err),
      m_session(
          std::move(base), [this](const CUnitRecord& record) { Write(record); }, WallNowMs)
{
    if (folder) {
        m_files.emplace(*folder);
        m_folder = folder;
        m_storeWorker.emplace(*folder);   // the store is opened with the first unit
    }
    connect(&window, &CTestWindow::clickStarted, this, [this](int id) { m_session.OnClickStarted(id); });
    connect(&window, &CTestWindow::clickFinished, this, [this](int id) { m_session.OnClickFinished(id); });
    connect(&window, &CTestWindow::labelShown, this,
            [this](int id, const std::string& bytes) { m_session.OnLabelShown(id, bytes); });
    m_link.AddObserver(m_session);
}

CWindowUnitRecords::~CWindowUnitRecords()
{
    m_link.RemoveObserver(m_session);
    End();
    emit sessionClosing();
}

void CWindowUnitRecords::End()
{
    m_session.End();
}

std::optional<std::filesystem::path> CWindowUnitRecords::TodayFolder() const
{
    if (!m_files)
        return std::nullopt;
    return m_files->DayFolder(WallNowMs());
}

void CWindowUnitRecords::Write(const CUnitRecord& record)
{
    if (!m_files)
        return;
    // The record files on the window's thread, at once: when the display goes away
    // the process ends with the window, before any worker's queue, and the record
    // is what a unit the store lacks is taken in from later. The store beside the
    // window: another program's lock on it never holds the window.
    std::string error;
    if (!m_files->Write(record, error))
        Report(kUnitRecordNotWritten, error, m_bReported);
    m_storeWorker->Post([this, record](CUnitStore& store) {
        std::string why;
        const bool bStored = store.Store(record, CUnitStore::kWindow, why);
        QMetaObject::invokeMethod(
            this,
            [this, bStored, why] {
                if (bStored)
                    emit unitStored();
                else
                    Report(kUnitNotStored, why, m_bStoreReported);
            },
            Qt::QueuedConnection);
    });
}

void CWindowUnitRecords::TakeMissingRecords()
{
    if (!m_storeWorker)
        return;
    m_storeWorker->Post([this, folder = *m_folder](CUnitStore& store) {
        const CCatchUp result = CatchUpRecords(store, folder, kCatchUpDays);
        QMetaObject::invokeMethod(
            this, [this, result] { emit recordsTaken(result.nTaken, QString::fromStdString(result.strError)); },
            Qt::QueuedConnection);
    });
}

void CWindowUnitRecords::Report(const std::string& what, const std::string& error, bool& reported)
{
    // Each lost record in the monitor's status bar; on standard error once, like the
    // log's own problem: the tool runs on.
    QString text = QString::fromStdString(what + ": " + error);
    text[0] = text[0].toUpper();
    emit recordNotWritten(text);
    if (reported)
        return;
    reported = true;
    WriteError(m_pErr, ProgramMessage(what + ": " + error));
}
