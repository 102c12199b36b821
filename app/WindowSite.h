#pragma once

#include "LineMonitor.h"
#include "SiteUploader.h"
#include "WindowUnitRecords.h"

#include <QObject>
#include <QString>
#include <QTimer>

// The window's side of the bench's store and the site database, all of it beside the
// test window: once the window shows, the units whose records the store lacks are
// taken in (on the store's own thread); pending units are sent again at least once a
// minute, less often while the site keeps refusing them for one reason; and the line
// monitor's status bar says how many units wait for the site and why. Nothing here
// touches the test window or the line.
class CWindowSite final : public QObject {
public:
    // `uploader`: nullptr without a site database.
    CWindowSite(CLineMonitor& monitor, CWindowUnitRecords& units, CSiteUploader* uploader);
    ~CWindowSite() override;

    // Starts taking in the records; the window is on screen by now.
    void Start();

    static constexpr int kRetryMs = 60000;
    static constexpr int kLongestRetryMs = 5 * 60000;

private:
    void OnPass(int left, const QString& reason, bool refused);
    void OnRecordsTaken(int taken, const QString& error);

    CLineMonitor& m_monitor;
    CWindowUnitRecords& m_units;
    CSiteUploader* m_pUploader;
    QTimer m_tmrRetry;
    QString m_strLastReason;
};
