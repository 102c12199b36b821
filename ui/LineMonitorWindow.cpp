#include "LineMonitorWindow.h"

#include "CutCellToolTip.h"
#include "LineTableModel.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {
const QString kCsvFilter = QStringLiteral("CSV, with a header row (*.csv)");
const QString kTextFilter = QStringLiteral("Plain text, tab-separated (*.txt *.log)");

// A tooltip that names the action's shortcut, the way the system writes it.
QString WithShortcut(const QString& text, const QAction* action)
{
    const QString keys = action->shortcut().toString(QKeySequence::NativeText);
    return keys.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, keys);
}
// The width of a digit in the table's font: the columns' unit.
int Digit(const QWidget* view)
{
    return view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}
}  // namespace

CLineMonitorWindow::CLineMonitorWindow(CLineTableModel& model, QWidget* owner)
    : QMainWindow(owner, Qt::Window), m_model(model)
{
    setObjectName(QStringLiteral("lineMonitor"));
    setWindowTitle(QStringLiteral("Line monitor"));
    setAttribute(Qt::WA_DeleteOnClose, false);   // closing only hides: the rows stay

    CreateTable();
    CreateActions();
    CreateStatusBar();
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &CLineMonitorWindow::OnRowsAboutToBeRemoved);
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            &CLineMonitorWindow::OnRowsAboutToBeInserted);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &CLineMonitorWindow::OnRowsInserted);
    resize(112 * Digit(m_view), 30 * (m_view->fontMetrics().height() + 4));
}

void CLineMonitorWindow::CreateTable()
{
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("lineTable"));
    m_view->setModel(&m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->setShowGrid(false);
    // A hex or text cell cut short ("…") shows its whole value as a tooltip.
    m_view->setItemDelegate(new CCutCellToolTip(m_view));
    m_view->verticalHeader()->hide();
    // Fixed row heights: the view need not measure 10,000 rows.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    QHeaderView* header = m_view->horizontalHeader();
    header->setStretchLastSection(true);
    const int digit = Digit(m_view);
    const int widths[] = {14, 8, 9, 13, 36};
    for (int column = 0; column < 5; ++column)
        header->resizeSection(column, widths[column] * digit);
    setCentralWidget(m_view);
}

void CLineMonitorWindow::CreateActions()
{
    m_actCopy = new QAction(QStringLiteral("&Copy"), this);
    m_actCopy->setObjectName(QStringLiteral("copyRows"));
    m_actCopy->setShortcut(QKeySequence::Copy);
    m_actCopy->setToolTip(WithShortcut(QStringLiteral("Copy the selected rows as text"), m_actCopy));
    connect(m_actCopy, &QAction::triggered, this, &CLineMonitorWindow::Copy);
    m_actClear = new QAction(QStringLiteral("C&lear"), this);
    m_actClear->setObjectName(QStringLiteral("clearRows"));
    m_actClear->setToolTip(QStringLiteral("Remove every row from the table (the line log keeps them)"));
    connect(m_actClear, &QAction::triggered, this, &CLineMonitorWindow::Clear);
    m_actSave = new QAction(QStringLiteral("&Save as..."), this);
    m_actSave->setObjectName(QStringLiteral("saveRows"));
    m_actSave->setShortcut(QKeySequence::Save);
    m_actSave->setToolTip(
        WithShortcut(QStringLiteral("Save every row to a file, CSV or tab-separated text"), m_actSave));
    connect(m_actSave, &QAction::triggered, this, &CLineMonitorWindow::SaveAs);
    // Closing only hides the monitor: the keys of closing a document window.
    m_actClose = new QAction(QStringLiteral("Close"), this);
    m_actClose->setObjectName(QStringLiteral("closeMonitor"));
    m_actClose->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    m_actClose->setToolTip(QStringLiteral("Close the line monitor (Esc, %1); testing goes on")
                               .arg(QKeySequence(Qt::CTRL | Qt::Key_W).toString(QKeySequence::NativeText)));
    connect(m_actClose, &QAction::triggered, this, &QWidget::close);
    addAction(m_actClose);
    QToolBar* tools = addToolBar(QStringLiteral("Rows"));
    tools->setObjectName(QStringLiteral("monitorTools"));
    tools->setMovable(false);
    tools->addAction(m_actCopy);
    tools->addAction(m_actClear);
    tools->addAction(m_actSave);
    m_actUnits = new QAction(QStringLiteral("Today's &units"), this);
    m_actUnits->setObjectName(QStringLiteral("todayUnits"));
    connect(m_actUnits, &QAction::triggered, this, &CLineMonitorWindow::OpenTodayUnits);
    tools->addSeparator();
    tools->addAction(m_actUnits);
    SetTodayUnits(nullptr);
}

void CLineMonitorWindow::CreateStatusBar()
{
    m_lblLog = new QLabel(this);
    m_lblLog->setObjectName(QStringLiteral("logStatus"));
    m_lblLog->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(m_lblLog, 1);
    m_lblSite = new QLabel(this);
    m_lblSite->setObjectName(QStringLiteral("siteStatus"));
    m_lblSite->setTextFormat(Qt::PlainText);
    m_lblSite->hide();
    statusBar()->addPermanentWidget(m_lblSite);
}

void CLineMonitorWindow::SetTodayUnits(std::function<QString()> today)
{
    m_fnTodayUnits = std::move(today);
    const QString folder = m_fnTodayUnits ? m_fnTodayUnits() : QString();
    m_actUnits->setEnabled(!folder.isEmpty());
    m_actUnits->setToolTip(folder.isEmpty()
                               ? QStringLiteral("Unit records are off with the line log")
                               : QStringLiteral("Open the folder of today's units: the day's CSV and records (%1)")
                                     .arg(QDir::toNativeSeparators(UnitsFolder(folder))));
}

QString CLineMonitorWindow::UnitsFolder(const QString& dayRecords)
{
    // The day's records are in units/YYYY-MM-DD below the folder of the day's CSV.
    return QDir::cleanPath(dayRecords + QStringLiteral("/../.."));
}

void CLineMonitorWindow::OpenTodayUnits()
{
    const QString day = m_fnTodayUnits ? m_fnTodayUnits() : QString();
    if (day.isEmpty())
        return;
    const QString folder = QDir::toNativeSeparators(UnitsFolder(day));
    if (!QDir(day).exists()) {
        statusBar()->showMessage(QStringLiteral("No unit recorded today (%1)").arg(folder));
        return;
    }
    // Without a desktop there is no file opener: the user is told where to look.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(UnitsFolder(day))))
        statusBar()->showMessage(QStringLiteral("Today's units are in %1 (no program here opens folders)").arg(folder));
}

void CLineMonitorWindow::SetLogStatus(const QString& text)
{
    m_lblLog->setText(text);
}

QString CLineMonitorWindow::LogStatus() const
{
    return m_lblLog->text();
}

void CLineMonitorWindow::SetSiteStatus(const QString& text)
{
    // One line: a long reason is cut in the label and whole in its tooltip.
    QString line = text;
    line.replace(u'\n', u' ');
    m_lblSite->setText(line.size() > 120 ? line.left(119) + QChar(0x2026) : line);
    m_lblSite->setToolTip(line);
    m_lblSite->setVisible(!line.isEmpty());
}

QString CLineMonitorWindow::SiteStatus() const
{
    return m_lblSite->toolTip();
}

void CLineMonitorWindow::ShowStatus(const QString& text)
{
    statusBar()->showMessage(text);
}

QString CLineMonitorWindow::StatusMessage() const
{
    return statusBar()->currentMessage();
}

void CLineMonitorWindow::OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    // At the cap the model drops its oldest rows before it adds the new ones.
    if (parent.isValid() || first != 0)
        return;
    if (m_nDropped == 0) {
        const QScrollBar* bar = m_view->verticalScrollBar();
        m_bFollow = bar->value() >= bar->maximum();
        m_nScrollBeforeDrop = bar->value();
    }
    m_nDropped += last - first + 1;
}

void CLineMonitorWindow::OnRowsAboutToBeInserted()
{
    // Follow only while the newest row is in view; a user who scrolled up keeps
    // the place. (When rows were dropped first, that was decided before.)
    if (m_nDropped > 0)
        return;
    const QScrollBar* bar = m_view->verticalScrollBar();
    m_bFollow = bar->value() >= bar->maximum();
}

void CLineMonitorWindow::OnRowsInserted()
{
    const int dropped = std::exchange(m_nDropped, 0);
    if (m_bFollow) {
        if (isVisible())
            m_view->scrollToBottom();
        return;
    }
    if (dropped == 0)
        return;
    // Every row moved up by the rows dropped: scroll up as far, so the rows the
    // user reads stay where they were (unless they were the ones dropped).
    const int step = m_view->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                         ? 1
                         : m_view->verticalHeader()->defaultSectionSize();
    m_view->verticalScrollBar()->setValue(std::max(0, m_nScrollBeforeDrop - dropped * step));
}

void CLineMonitorWindow::Copy()
{
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_model.PlainText(rows));
    statusBar()->showMessage(QStringLiteral("Copied %1 rows").arg(rows.size()), 3000);
}

void CLineMonitorWindow::Clear()
{
    m_model.Clear();
    m_bFollow = true;
    // "Saved …" or "Not saved: …" spoke of rows that are gone.
    statusBar()->clearMessage();
}

bool CLineMonitorWindow::SaveTo(const QString& path, Format format, QString* error) const
{
    // All or nothing: a failed save leaves no half-written file behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The byte-order mark tells a spreadsheet on Windows that the text is UTF-8 (the
    // arrows and stars of the direction column).
    if (format == Format::Csv)
        file.write(QByteArray::fromStdString("\xEF\xBB\xBF" + LineCsvHeader() + "\r\n"));
    for (int row = 0; row < m_model.rowCount(); ++row) {
        const CLineRow& line = m_model.Row(row);
        file.write(QByteArray::fromStdString(format == Format::Csv
                                                 ? line.CsvLine() + "\r\n"
                                                 : line.PlainLine(CLineRow::Stamp::DateAndTime) + "\n"));
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QString CLineMonitorWindow::SuggestedFileName(const QDateTime& when)
{
    return QStringLiteral("line-%1.csv").arg(when.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

QString CLineMonitorWindow::SaveFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

void CLineMonitorWindow::SaveAs()
{
    QFileDialog dialog(this, QStringLiteral("Save the line monitor"));
    dialog.setObjectName(QStringLiteral("saveDialog"));
    // Qt's own dialog: the same on every system, and it runs offscreen.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({kCsvFilter, kTextFilter});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setDirectory(SaveFolder());
    // Qt's dialog gives the name the new filter's suffix when the user picks a filter.
    dialog.selectFile(SuggestedFileName(QDateTime::currentDateTime()));
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter == kCsvFilter ? QStringLiteral("csv") : QStringLiteral("txt"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    const Format format = dialog.selectedNameFilter() == kTextFilter ? Format::PlainText : Format::Csv;
    QString error;
    const QString shown = QDir::toNativeSeparators(path);
    if (SaveTo(path, format, &error))
        statusBar()->showMessage(QStringLiteral("Saved %1 rows to %2").arg(m_model.rowCount()).arg(shown), 5000);
    else
        statusBar()->showMessage(QStringLiteral("Not saved: %1: %2").arg(shown, error));
}
