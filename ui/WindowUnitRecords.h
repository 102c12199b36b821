#pragma once

#include "ObservedLink.h"
#include "TestWindow.h"
#include "UnitFiles.h"
#include "UnitSession.h"
#include "StoreWorker.h"

#include <QObject>

#include <filesystem>
#include <optional>
#include <ostream>

// Keeps a unit record of every test-mode session of the window (see CUnitSession)
// and keeps each finished unit beside the line log as a station run does (its
// record files, then the bench's unit store; UnitKeeping.h), the store on a thread
// of its own: a store another program holds locked never holds the window. It
// only watches the window and the line (as an observer of the observed link).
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
    // Takes the units whose records the store lacks into it, beside the window
    // (RecordCatchUp.h); recordsTaken tells how it went.
    void TakeMissingRecords();

signals:
    // The session is about to go (this object is being destroyed): windows that
    // watch it stop now.
    void sessionClosing();
    // A finished unit is in the bench's store (the site upload's cue).
    void unitStored();
    // A finished unit's record could not be written, or the unit not stored (the
    // monitor's status bar says so).
    void recordNotWritten(const QString& text);
    // TakeMissingRecords is done: `taken` units came from their records; `error`
    // says why others could not.
    void recordsTaken(int taken, const QString& error);

private:
    void Write(const CUnitRecord& record);

    void Report(const std::string& what, const std::string& error, bool& reported);

    CObservedLink& m_link;
    std::optional<CUnitFiles> m_files;
    std::optional<std::filesystem::path> m_folder;
    std::ostream* m_pErr;
    bool m_bReported = false;
    bool m_bStoreReported = false;
    CUnitSession m_session;
    // Last: it ends (storing what is queued) before the rest goes.
    std::optional<CStoreWorker> m_storeWorker;
};
