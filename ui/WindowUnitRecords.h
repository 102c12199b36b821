#pragma once

#include "ObservedLink.h"
#include "TestWindow.h"
#include "UnitFiles.h"
#include "UnitSession.h"
#include "UnitStore.h"

#include <QObject>

#include <filesystem>
#include <optional>
#include <ostream>

// Keeps a unit record of every test-mode session of the window (see CUnitSession)
// and writes each finished unit beside the line log (CUnitFiles) and into the
// bench's unit store there (CUnitStore). It only watches the window and the line
// (as an observer of the observed link).
class CWindowUnitRecords final : public QObject {
    Q_OBJECT

public:
    // `folder`: the log folder; nullopt writes nothing (the log is off). `err` gets
    // the first write problem (nullptr: standard error).
    CWindowUnitRecords(CTestWindow& window, CObservedLink& link, CUnitRecord base,
                      std::optional<std::filesystem::path> folder, std::ostream* err);
    ~CWindowUnitRecords() override;

    // The program is ending in the middle of a step (a close cut a card wait): that
    // step, and the unit, are ABORTED with `reason`.
    void OnInterrupted(const std::string& reason) { m_session.OnInterrupted(reason); }
    // The window has closed: the session running ends now.
    void End();

    // The unit session: its plan, the plan's steps as the unit goes, the operator's
    // answers, the label and the operator (windows beside the test window read and
    // write it there; none of it reaches the line).
    CUnitSession& Session() { return m_session; }
    const CUnitSession& Session() const { return m_session; }
    // Today's folder of records, or nullopt when the log is off.
    std::optional<std::filesystem::path> TodayFolder() const;

signals:
    // A finished unit is in the bench's store (the site upload's cue).
    void unitStored();
    // A finished unit's record could not be written, or the unit not stored (the
    // monitor's status bar says so).
    void recordNotWritten(const QString& text);

private:
    void Write(const CUnitRecord& record);

    void Report(const std::string& what, const std::string& error, bool& reported);

    CObservedLink& m_link;
    std::optional<CUnitFiles> m_files;
    std::optional<CUnitStore> m_store;
    std::ostream* m_pErr;
    bool m_bReported = false;
    bool m_bStoreReported = false;
    CUnitSession m_session;
};
