/*
 * Gathers the rows recorded on a serial link and hands them in batches to the table model behind
 * the monitor window. A row enters at OnRow, waits in m_vecPending and leaves through FlushRows,
 * which runs when the timer fires, when the batch is too old or too big, or when Show is called.
 * Status texts are stored before they are passed on, so a window made later starts with the
 * current ones. Attach must come before Show, because the window needs the test window as its
 * owner.
 */
#include "LineMonitor.h"

#include "ErrorOutput.h"
#include "LineMonitorWindow.h"
#include "PathText.h"
#include "ProgramName.h"
#include "ResultLabels.h"
#include "TerminalQText.h"
#include "ScreenFit.h"
#include "TestWindow.h"

#include <QScreen>
#include <QTableView>

#include <algorithm>
#include <ostream>

CLineMonitor::CLineMonitor(SerialLink& link, std::ostream* err, std::optional<std::filesystem::path> logFolder,
                           std::uint64_t logCapBytes)
    : m_pErr(err), m_line(
                        link, logFolder, [this](const std::string& text) { OnLogReport(text); }, logCapBytes)
{
    m_tmrRows = new QTimer(this);
    m_tmrRows->setSingleShot(true);
    connect(m_tmrRows, &QTimer::timeout, this, &CLineMonitor::FlushRows);
    Recorder().AddSink([this](const CLineRow& row) { OnRow(row); });
    Recorder().AddLossSink([this](const std::string& reason) { OnLineLost(reason); });
    // A failed log leaves m_strLogStatus alone, so a problem reported through OnLogReport while
    // m_line was made is not overwritten.
    if (!logFolder)
        m_strLogStatus = QStringLiteral("Line log off (%1=off)").arg(QString::fromLatin1(kLogDirSetting));
    else if (!Log()->Failed())
        m_strLogStatus = QString::fromStdString(Log()->Status());
}

CLineMonitor::~CLineMonitor() = default;

void CLineMonitor::OnLogReport(const std::string& text)
{
    m_strLogStatus = QString::fromStdString(text);
    // A problem goes to standard error once; the log reports each kind only once.
    WriteError(m_pErr, ProgramMessage(text));
    if (m_wndMonitor)
        m_wndMonitor->SetLogStatus(m_strLogStatus);
}

void CLineMonitor::ShowStatus(const QString& text)
{
    m_strStatus = text;
    if (m_wndMonitor)
        m_wndMonitor->ShowStatus(text);
}

void CLineMonitor::SetSiteStatus(const QString& text)
{
    m_strSiteStatus = text;
    if (m_wndMonitor)
        m_wndMonitor->SetSiteStatus(text);
}

void CLineMonitor::OnLineLost(const std::string& reason)
{
    WriteError(m_pErr, ProgramMessage(reason));
    if (m_wndTest) {
        m_wndTest->ShowLineNotice(SystemQString(reason));
        m_bLineNotice = true;
    }
}

void CLineMonitor::OnRow(const CLineRow& row)
{
    // Bytes on the line again (a port opened since): the notice has done its work.
    if (m_bLineNotice && (row.kind == CLineRow::Kind::Sent || row.kind == CLineRow::Kind::Received)) {
        m_bLineNotice = false;
        if (m_wndTest)
            m_wndTest->ShowLineNotice({});
    }
    // Timed from the first row of a batch: restarting the clock on each row would let steady
    // traffic put off the flush without end.
    if (m_vecPending.empty())
        m_clkPending.start();
    m_vecPending.push_back(row);
    // A flood keeps the line busy: bound the wait, and the rows waiting with it.
    const qint64 waited = m_clkPending.elapsed();
    // A row 100 ms after the first waits min(30, 100) = 30 ms more; one at 190 ms waits only
    // min(30, 10) = 10. From 200 ms on the flush is immediate, so the timer never gets a negative
    // delay.
    if (waited >= kRowsMaxDelayMs || static_cast<int>(m_vecPending.size()) >= m_model.MaxRows())
        FlushRows();
    else
        m_tmrRows->start(std::min<qint64>(kRowsQuietMs, kRowsMaxDelayMs - waited));
}

void CLineMonitor::FlushRows()
{
    m_tmrRows->stop();
    if (m_vecPending.empty())
        return;
    // Append only reads the batch; without the clear the next flush would add the same rows again.
    m_model.Append(m_vecPending);
    m_vecPending.clear();
}

void CLineMonitor::Attach(CTestWindow& window)
{
    // Call once per window: a second call would connect again and record each label twice.
    m_wndTest = &window;
    connect(&window, &CTestWindow::labelShown, this,
            [this](int id, const std::string& bytes) { RecordResult(Recorder(), id, bytes); });
    connect(&window, &CTestWindow::lineMonitorRequested, this, &CLineMonitor::Show);
}

void CLineMonitor::SetTodayUnits(std::function<std::optional<std::filesystem::path>()> today)
{
    // Set this before the first Show, which passes it on only while making the window.
    m_fnTodayUnits = std::move(today);
}

void CLineMonitor::Show()
{
    FlushRows();
    if (!m_wndMonitor) {
        if (!m_wndTest)
            return;
        m_wndMonitor = new CLineMonitorWindow(m_model, m_wndTest);
        m_wndMonitor->SetLogStatus(m_strLogStatus);
        // Its size grows with the font: large fonts on a small screen would put its
        // right side and status bar off screen.
        if (const QScreen* screen = m_wndTest->screen())
            m_wndMonitor->setGeometry(
                FitOnScreen(m_wndMonitor->size(), m_wndTest->frameGeometry(), screen->availableGeometry()));
        if (!m_strStatus.isEmpty())
            m_wndMonitor->ShowStatus(m_strStatus);
        m_wndMonitor->SetSiteStatus(m_strSiteStatus);
        if (m_fnTodayUnits)
            m_wndMonitor->SetTodayUnits([this] {
                // Read at each call, so a function replaced later is the one used.
                const std::optional<std::filesystem::path> folder = m_fnTodayUnits ? m_fnTodayUnits() : std::nullopt;
                return folder ? QString::fromStdString(PathText(*folder)) : QString();
            });
    }
    m_wndMonitor->show();
    m_wndMonitor->raise();
    m_wndMonitor->activateWindow();
    // Reopening jumps to the newest row, even if the user had scrolled up before.
    m_wndMonitor->View()->scrollToBottom();
}
