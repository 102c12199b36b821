/*
 * Shows yield figures for a set of filters as charts and tables, and opens a unit's history from
 * them. Refresh turns the filter boxes into a request for m_pPanels, whose answer reaches
 * ShowFigures; that fills the charts and the retest list and keeps the failing-step rows in
 * m_tblFailing. A bar click looks up its row there and asks m_pUnits, whose answer reaches
 * ShowFailedUnits. ChartTab registers each chart in m_vecCharts, so it must run before Chart can
 * find one. AttachOverviewWindow makes the window on the first request and finds it again later as
 * a child of the test window.
 */
#include "OverviewWindow.h"

#include "DialogTemplate.h"
#include "HistoryWindow.h"
#include "ScreenFit.h"
#include "TestWindow.h"
#include "YieldChart.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The length is passed on, so a zero byte inside the text does not cut it short.
QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QTreeWidget* NewTable(const QStringList& headers, QWidget* parent)
{
    auto* tree = new QTreeWidget(parent);
    tree->setColumnCount(int(headers.size()));
    tree->setHeaderLabels(headers);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->header()->setStretchLastSection(true);
    return tree;
}

// Replaces all rows of the tree. Values beyond `columns` are ignored and a short row leaves its
// last cells empty: with 5 columns and 3 values, cells 3 and 4 stay blank. The old items are
// deleted, so no pointer to one may be kept across a call.
void Fill(QTreeWidget* tree, const CYieldTable& table, int columns)
{
    tree->clear();
    QList<QTreeWidgetItem*> items;
    for (const QVariantList& row : table.rows) {
        QStringList values;
        for (int i = 0; i < columns && i < int(row.size()); ++i)
            values << row[i].toString();
        auto* item = new QTreeWidgetItem(values);
        // value(i) gives an empty string past the end of a short row, where indexing would be out
        // of range. The tooltip shows a text its column is too narrow for.
        for (int i = 0; i < columns; ++i)
            item->setToolTip(i, values.value(i));
        items << item;
    }
    // Added in one call, so the tree updates once rather than per row; it owns the items from here
    // on.
    tree->addTopLevelItems(items);
}

}  // namespace

// Starts no read itself: the caller runs Refresh once the window is built. `owner` is the Qt
// parent, so it deletes this window with itself.
COverviewWindow::COverviewWindow(CYieldReader::Loader loader, std::function<void(const QString&)> openHistory,
                                 QWidget* owner)
    : QMainWindow(owner, Qt::Window), m_fnOpenHistory(std::move(openHistory))
{
    setObjectName(QStringLiteral("overviewWindow"));
    setWindowTitle(QStringLiteral("Site overview"));
    // Showing the window leaves the keyboard focus where it was, for instance in the test window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Two readers, because a new request replaces the one running on the same reader: a bar click
    // must not cancel a panel read, nor the other way round.
    m_pPanels = new CYieldReader(loader, this);
    m_pUnits = new CYieldReader(loader, this);
    auto* central = new QWidget(this);
    auto* rows = new QVBoxLayout(central);
    BuildFilters(central, rows);
    m_lblSource = new QLabel(central);
    m_lblSource->setObjectName(QStringLiteral("overviewSource"));
    m_lblSource->setWordWrap(true);
    m_lblSource->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for two lines from the start: a longer answer never grows the window.
    m_lblSource->setMinimumHeight(2 * fontMetrics().lineSpacing());
    m_lblSource->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rows->addWidget(m_lblSource);
    m_tabs = new QTabWidget(central);
    // The order in which tabs are added is the numbering SaveChartPng takes; inserting one shifts
    // the numbers after it.
    m_tabs->addTab(ChartTab(EYieldQuery::FirstPassYield), QStringLiteral("First-pass yield"));
    m_tabs->addTab(ChartTab(EYieldQuery::AttemptsPerHour), QStringLiteral("Attempts per hour"));
    m_tabs->addTab(FailingStepsTab(), QStringLiteral("Failing steps"));
    m_treeRetests = NewTable({QStringLiteral("Unit"), QStringLiteral("Key"), QStringLiteral("When"),
                              QStringLiteral("Station"), QStringLiteral("Outcome")},
                             m_tabs);
    m_treeRetests->setObjectName(QStringLiteral("overviewRetests"));
    m_tabs->addTab(m_treeRetests, QStringLiteral("Retests"));
    m_tabs->addTab(ChartTab(EYieldQuery::TestTime), QStringLiteral("Test time"));
    rows->addWidget(m_tabs, 1);
    setCentralWidget(central);

    // The action sits in no menu, so addAction on the window is what makes its shortcuts work.
    // Closing only hides the window: its filters and figures are still there when it is shown
    // again.
    auto* close = new QAction(QStringLiteral("Close"), this);
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
    connect(m_pPanels, &CYieldReader::answered, this, &COverviewWindow::ShowFigures);
    connect(m_pUnits, &CYieldReader::answered, this, &COverviewWindow::ShowFailedUnits);
    // Column 0 must stay the unit, as its text is what the history is opened with.
    connect(m_treeRetests, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { m_fnOpenHistory(item->text(0)); });
    // Sized by the font, not in fixed pixels: with digits 7 px wide and a font height of 16 px
    // this gives 700 x 480.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    resize(100 * digit, 30 * fontMetrics().height());
}

void COverviewWindow::BuildFilters(QWidget* parent, QVBoxLayout* rows)
{
    auto* line = new QHBoxLayout;
    m_cboRange = new QComboBox(parent);
    m_cboRange->setObjectName(QStringLiteral("overviewRange"));
    m_cboRange->addItems({QStringLiteral("Today"), QStringLiteral("7 days"), QStringLiteral("30 days"),
                          QStringLiteral("From - to")});
    m_dateFrom = new QDateEdit(QDate::currentDate(), parent);
    m_dateTo = new QDateEdit(QDate::currentDate(), parent);
    // The dates are set before the signal is connected, so building the boxes starts no read. They
    // stay disabled until the range box is on its last entry.
    for (QDateEdit* date : {m_dateFrom, m_dateTo}) {
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setCalendarPopup(true);
        date->setEnabled(false);
        connect(date, &QDateEdit::dateChanged, this, &COverviewWindow::Refresh);
    }
    m_edtStation = new QLineEdit(parent);
    m_edtOperator = new QLineEdit(parent);
    m_edtPlan = new QLineEdit(parent);
    auto* days = new QLabel(QStringLiteral("&Days:"), parent);
    days->setBuddy(m_cboRange);
    line->addWidget(days);
    line->addWidget(m_cboRange);
    line->addWidget(m_dateFrom);
    line->addWidget(m_dateTo);
    const std::pair<const char*, QLineEdit*> boxes[] = {
        {"&Station:", m_edtStation}, {"&Operator:", m_edtOperator}, {"&Plan:", m_edtPlan}};
    for (const auto& [name, box] : boxes) {
        auto* label = new QLabel(QString::fromLatin1(name), parent);
        label->setBuddy(box);
        box->setPlaceholderText(QStringLiteral("any"));
        // The label's "&Station:" becomes "Station" for screen readers, without the shortcut mark
        // and colon.
        box->setAccessibleName(QString::fromLatin1(name).remove(u'&').remove(u':'));
        line->addWidget(label);
        line->addWidget(box, 1);
        // Fires on Enter or when the box loses focus, so typing a name does not start a read per
        // letter.
        connect(box, &QLineEdit::editingFinished, this, &COverviewWindow::Refresh);
    }
    auto* refresh = new QPushButton(QStringLiteral("&Refresh"), parent);
    refresh->setObjectName(QStringLiteral("overviewRefresh"));
    refresh->setAutoDefault(false);
    line->addWidget(refresh);
    rows->addLayout(line);
    connect(refresh, &QPushButton::clicked, this, &COverviewWindow::Refresh);
    // Connected after addItems, which moves the index of an empty box from -1 to 0: connected
    // earlier, that would call Refresh while m_lblSource is still null. The entries must stay in
    // the order of ERange, since the index is compared with its values.
    connect(m_cboRange, &QComboBox::currentIndexChanged, this, [this](int range) {
        m_dateFrom->setEnabled(range == FromTo);
        m_dateTo->setEnabled(range == FromTo);
        Refresh();
    });
}

// Builds a page with a chart and its save button. The page has no parent yet; the tab widget or
// splitter it is added to takes it over.
QWidget* COverviewWindow::ChartTab(EYieldQuery query)
{
    auto* tab = new QWidget;
    auto* rows = new QVBoxLayout(tab);
    auto* chart = new CYieldChart(tab);
    chart->setObjectName(QStringLiteral("chart_%1").arg(QLatin1String(YieldQuery(query).key)));
    auto* scroll = new QScrollArea(tab);
    scroll->setWidget(chart);
    // The chart grows with the page, and scroll bars appear only when the page is smaller than the
    // chart's minimum size. The low minimum height below lets the whole window shrink.
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(4 * fontMetrics().height());
    rows->addWidget(scroll, 1);
    auto* save = new QPushButton(QStringLiteral("Save as &PNG..."), tab);
    save->setAutoDefault(false);
    rows->addWidget(save, 0, Qt::AlignRight);
    connect(save, &QPushButton::clicked, this, [this, chart] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save the chart"), QString(),
                                                          QStringLiteral("PNG pictures (*.png)"));
        // An empty name means the dialog was cancelled, which is no error and leaves the source
        // line as it is.
        if (!file.isEmpty() && !chart->SavePng(file))
            m_lblSource->setText(QStringLiteral("The chart could not be saved as %1.").arg(file));
    });
    m_vecCharts.emplace_back(query, chart);
    return tab;
}

QWidget* COverviewWindow::FailingStepsTab()
{
    // The attempts beside the Pareto rather than under it: the window stays low enough
    // to open beside the test window.
    auto* tab = new QSplitter(Qt::Horizontal);
    tab->addWidget(ChartTab(EYieldQuery::FailingSteps));
    auto* list = new QWidget(tab);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    m_lblFailed = new QLabel(QStringLiteral("Click a bar for the attempts that failed there."), list);
    m_lblFailed->setWordWrap(true);
    m_treeFailed = NewTable({QStringLiteral("Unit"), QStringLiteral("Key"), QStringLiteral("When"),
                             QStringLiteral("Station"), QStringLiteral("Operator"), QStringLiteral("Outcome")},
                            list);
    m_treeFailed->setObjectName(QStringLiteral("overviewFailedUnits"));
    rows->addWidget(m_lblFailed);
    rows->addWidget(m_treeFailed, 1);
    tab->addWidget(list);
    // Chart finds this one only because ChartTab ran above; before that it returns null.
    connect(Chart(EYieldQuery::FailingSteps), &CYieldChart::barClicked, this, &COverviewWindow::OnParetoBar);
    connect(m_treeFailed, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { m_fnOpenHistory(item->text(0)); });
    return tab;
}

// Returns null for a query without a chart, such as Retests.
CYieldChart* COverviewWindow::Chart(EYieldQuery query) const
{
    for (const auto& [id, chart] : m_vecCharts)
        if (id == query)
            return chart;
    return nullptr;
}

// Works the range out anew on each call, so a window left open past midnight moves on with the
// date. The ranges count today: on the 10th, "7 days" starts on the 4th, six days back.
CYieldFilter COverviewWindow::Filter() const
{
    // Read once, so both ends agree even if midnight passes during the call.
    const QDate today = QDate::currentDate();
    QDate from = today, to = today;
    switch (m_cboRange->currentIndex()) {
    case Days7:
        from = today.addDays(-6);
        break;
    case Days30:
        from = today.addDays(-29);
        break;
    case FromTo:
        from = m_dateFrom->date();
        to = m_dateTo->date();
        break;
    default:
        break;
    }
    return {from.toString(Qt::ISODate), to.toString(Qt::ISODate), m_edtStation->text().trimmed(),
            m_edtOperator->text().trimmed(), m_edtPlan->text().trimmed()};
}

// Returns without waiting for the figures; the old ones stay on show until ShowFigures gets the
// answer.
void COverviewWindow::Refresh()
{
    const CYieldFilter filter = Filter();
    m_lblSource->setText(QStringLiteral("Reading the figures from %1 to %2...").arg(filter.strFrom, filter.strTo));
    m_pPanels->Read(filter, YieldPanelRequests());
}

void COverviewWindow::ShowFigures(const CYieldReport& report)
{
    // A failed read changes only the source line: charts, retests and m_tblFailing keep the last
    // good answer, and figuresShown is not emitted.
    if (!report.strError.empty()) {
        m_lblSource->setText(QStringLiteral("The figures could not be read: %1").arg(Text(report.strError)));
        return;
    }
    QString where = QStringLiteral("Figures from %1").arg(Text(report.strSource));
    if (!report.strNote.empty())
        where += QStringLiteral(" (%1)").arg(Text(report.strNote));
    // Units still waiting are missing from figures that come from the site, so only that wording
    // says "not counted".
    if (report.nWaiting > 0)
        where += report.bFromSite
                     ? QStringLiteral("; %1 unit(s) of this bench still waiting for the site, not counted").arg(report.nWaiting)
                     : QStringLiteral("; %1 unit(s) of this bench not on the site yet").arg(report.nWaiting);
    m_lblSource->setText(where + u'.');
    // A table absent from the report leaves its chart's bars unchanged.
    for (const auto& [id, chart] : m_vecCharts)
        if (const CYieldTable* table = report.Table(id))
            chart->SetBars(YieldBars(id, *table));
    // Copied, because clicks come long after this report has been handled. The bar's index serves
    // as the row number, so bars and rows must keep the same order.
    if (const CYieldTable* failing = report.Table(EYieldQuery::FailingSteps))
        m_tblFailing = *failing;
    if (const CYieldTable* retests = report.Table(EYieldQuery::Retests))
        Fill(m_treeRetests, *retests, 5);
    emit figuresShown();
}

void COverviewWindow::OnParetoBar(int index)
{
    // Covers a click before any answer has come, when there are no rows. A row used below needs at
    // least two values.
    if (index < 0 || size_t(index) >= m_tblFailing.rows.size())
        return;
    const QVariantList& row = m_tblFailing.rows[size_t(index)];
    // Both texts go into one arg call, so a "%2" inside the first is not taken for a placeholder.
    m_lblFailed->setText(QStringLiteral("Reading the attempts that failed %1 %2...").arg(row[0].toString(), row[1].toString()));
    m_pUnits->Read(Filter(), {{EYieldQuery::FailedUnits, {row[0], row[1]}}});
}

// On failure the list keeps the rows of the previous click and only the label changes.
void COverviewWindow::ShowFailedUnits(const CYieldReport& report)
{
    const CYieldTable* table = report.Table(EYieldQuery::FailedUnits);
    if (!report.strError.empty() || !table) {
        m_lblFailed->setText(QStringLiteral("The attempts could not be read: %1").arg(Text(report.strError)));
        return;
    }
    Fill(m_treeFailed, *table, 6);
    m_lblFailed->setText(QStringLiteral("%1 attempt(s) failed there; activate one for its unit's history.")
                             .arg(table->rows.size()));
    emit failedUnitsShown();
}

// The tab stays selected afterwards. `tab` must be an existing index; the retests tab has no chart
// and gives false. The search goes through all levels, as the chart lies inside a scroll area, and
// on the failing-steps tab inside a splitter too.
bool COverviewWindow::SaveChartPng(int tab, const QString& file)
{
    m_tabs->setCurrentIndex(tab);
    const auto* chart = m_tabs->widget(tab)->findChild<CYieldChart*>();
    return chart && const_cast<CYieldChart*>(chart)->SavePng(file);
}

void AttachOverviewWindow(CTestWindow& window, CYieldReader::Loader loader)
{
    // `window` is also the connection's context, so the lambda is gone once the window is and its
    // reference cannot dangle.
    QObject::connect(&window, &CTestWindow::overviewRequested, &window, [&window, loader = std::move(loader)] {
        COverviewWindow* overview = OverviewWindowOf(window);
        if (!overview) {
            const auto openHistory = [&window](const QString& serial) {
                // Emitted before the lookup, so that a handler can create the history window
                // first; if there is still none, nothing is shown.
                emit window.historyRequested();
                if (CHistoryWindow* history = HistoryWindowOf(window))
                    history->ShowSerial(serial);
            };
            overview = new COverviewWindow(loader, openHistory, &window);
            // Read and placed only on creation. Later requests show the window where the user left
            // it, with the figures it had.
            overview->Refresh();
            if (const QScreen* screen = window.screen()) {
                // The least it can be is what its layout needs, once laid out.
                overview->ensurePolished();
                overview->layout()->activate();
                const int digit = overview->fontMetrics().horizontalAdvance(QLatin1Char('0'));
                // The largest of each dimension wins: a layout hint of 500 x 300 beats 60 digits
                // of 7 px (420) and 12 lines of 16 px (192). PlaceBeside may shrink the window
                // down to this.
                const QSize least = overview->minimumSize().expandedTo(overview->minimumSizeHint()).expandedTo(
                    QSize(60 * digit, 12 * overview->fontMetrics().height()));
                overview->setGeometry(
                    PlaceBeside(overview->size(), least, window.frameGeometry(), screen->availableGeometry()));
            }
        }
        overview->show();
        overview->raise();
    });
}

// Null until the overview is first asked for; AttachOverviewWindow relies on that to keep to one
// window.
COverviewWindow* OverviewWindowOf(const CTestWindow& window)
{
    return window.findChild<COverviewWindow*>(QString(), Qt::FindDirectChildrenOnly);
}
