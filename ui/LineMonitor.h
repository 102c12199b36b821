#pragma once

#include "LineMonitorWindow.h"
#include "LineRecord.h"
#include "LineTableModel.h"
#include "SerialLink.h"
#include "TestWindow.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// The line record of one run of the program: it wraps the serial link to see the
// line, takes the results history from the main window's labels, keeps the rows for
// the monitor window and writes them to the log on disk. It only watches: the test
// window and the line behave the same with it as without it. A line lost
// mid-session is also told once in the test window's title (until the line carries
// bytes again) and on standard error.
class CLineMonitor final : public QObject {
    Q_OBJECT

public:
    // `logFolder`: nullopt turns the log off. `err` gets the log's one problem
    // (nullptr: standard error).
    CLineMonitor(SerialLink& link, std::ostream* err, std::optional<std::filesystem::path> logFolder,
                 std::uint64_t logCapBytes = CLineLog::kDefaultCapBytes);
    ~CLineMonitor() override;

    // The link the test window must use.
    CObservedLink& Link() { return m_line.Link(); }
    CLineRecorder& Recorder() { return m_line.Recorder(); }
    CLineTableModel& Model() { return m_model; }
    const CLineLog* Log() const { return m_line.Log(); }
    QString LogStatus() const { return m_strLogStatus; }
    // A message for the monitor's status bar, kept until the monitor is opened.
    void ShowStatus(const QString& text);
    // The site database's state for the status bar (kept the same way; empty: none).
    void SetSiteStatus(const QString& text);
    QString SiteStatus() const { return m_strSiteStatus; }

    // Watches the window's result labels and opens the monitor when it asks.
    void Attach(CTestWindow& window);
    // Where the monitor finds today's unit records (nullptr: unit records are off).
    void SetTodayUnits(std::function<std::optional<std::filesystem::path>()> today);
    // Opens (or raises) the monitor window; it belongs to the attached window.
    void Show();
    // Moves the rows waiting for the table into it now (see m_tmrRows).
    void FlushRows();

    // Rows reach the table once the line has been quiet this long, or at the latest
    // after kRowsMaxDelayMs: the table then paints after the test window's labels,
    // never before them inside one of the test logic's waits.
    static constexpr int kRowsQuietMs = 30;
    static constexpr int kRowsMaxDelayMs = 200;
    CLineMonitorWindow* Window() const { return m_wndMonitor; }

private:
    void OnLogReport(const std::string& text);
    void OnRow(const CLineRow& row);
    void OnLineLost(const std::string& reason);

    CLineTableModel m_model;
    std::vector<CLineRow> m_vecPending;
    QTimer* m_tmrRows = nullptr;
    QElapsedTimer m_clkPending;   // since the oldest waiting row
    std::ostream* m_pErr;
    QString m_strLogStatus;
    QString m_strStatus;
    QString m_strSiteStatus;
    QPointer<CTestWindow> m_wndTest;
    QPointer<CLineMonitorWindow> m_wndMonitor;
    bool m_bLineNotice = false;   // the test window's title shows a lost line
    std::function<std::optional<std::filesystem::path>()> m_fnTodayUnits;
    // Last: its log may report a problem while it is made.
    CLineRecord m_line;
};
