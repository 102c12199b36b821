/*
 * Links the records, the uploader and the line monitor's status bar. Start has the missing records
 * taken in; units gained that way kick the uploader, and the outcome of each upload pass comes
 * back to OnPass, which sets the status text and plans the next try. Without an uploader only the
 * records part works and the retry timer is never started.
 */
#include "WindowSite.h"

#include <algorithm>

CWindowSite::CWindowSite(CLineMonitor& monitor, CWindowUnitRecords& units, CSiteUploader* uploader)
    : m_monitor(monitor), m_units(units), m_pUploader(uploader)
{
    connect(&m_units, &CWindowUnitRecords::recordsTaken, this, &CWindowSite::OnRecordsTaken);
    m_tmrRetry.setSingleShot(true);
    m_tmrRetry.setInterval(kRetryMs);
    if (!m_pUploader)
        return;
    connect(&m_tmrRetry, &QTimer::timeout, this, [this] { m_pUploader->Kick(); });
    m_pUploader->OnPass([this](const CUploadCount& count) {
        // Queued, so that the status bar and the timer are touched from this object's own event
        // loop and not inside the uploader's call. The values are copied because the count is only
        // a reference.
        QMetaObject::invokeMethod(
            this,
            [this, left = count.nLeft, reason = QString::fromStdString(count.strError), refused = count.bRefused] {
                OnPass(left, reason, refused);
            },
            Qt::QueuedConnection);
    });
}

CWindowSite::~CWindowSite()
{
    if (m_pUploader)
        m_pUploader->OnPass(nullptr);   // waits for a call under way
}

void CWindowSite::Start()
{
    m_units.TakeMissingRecords();
}

void CWindowSite::OnRecordsTaken(int taken, const QString& error)
{
    if (!error.isEmpty())
        m_monitor.ShowStatus(QStringLiteral("Units with a record are missing from the store: ") + error);
    // Not tied to the error above: units taken before a failure are still sent.
    if (taken > 0 && m_pUploader)
        m_pUploader->Kick();
}

void CWindowSite::OnPass(int left, const QString& reason, bool refused)
{
    if (left < 0)
        m_monitor.SetSiteStatus(QStringLiteral("Site: the bench's store cannot be read: ") + reason);
    else if (left == 0)
        m_monitor.SetSiteStatus(QString());
    else
        m_monitor.SetSiteStatus(QStringLiteral("Site: %1 unit(s) waiting").arg(left) +
                                (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    if (left == 0) {
        m_tmrRetry.stop();
        m_strLastReason.clear();
        return;
    }
    // The same refusal again: wait longer, up to a few minutes; an outage or anything
    // new: a minute.
    const int interval = refused && reason == m_strLastReason
                             ? std::min(m_tmrRetry.interval() * 2, kLongestRetryMs)
                             : kRetryMs;
    m_strLastReason = reason;
    // Starting with an interval also stores it, and the next equal refusal doubles the stored
    // value: 60 s, 120 s, 240 s, then 300 s, where the limit cuts 480 s.
    m_tmrRetry.start(interval);
}
