/*
 * Lists a serial number's stored units in a tree, reading them on a worker thread so that a slow
 * store does not hold up the GUI. Request numbers each question under the shared mutex and wakes
 * ReadLoop; the answer returns as a queued call to OnRead, which drops it unless its number is
 * still the newest, and Show then fills the tree. The unit in hand is a separate top row that
 * CInHandWatch has rebuilt as the session changes, and a fresh read follows when it ends. Filters
 * only hide rows, so changing one needs no read.
 */
#include "HistoryWindow.h"

#include "ControlIds.h"
#include "IsoTime.h"
#include "ScreenFit.h"
#include "TerminalQText.h"
#include "TestWindow.h"
#include "UnitSession.h"
#include "WindowUnitRecords.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace {

// The order must match the lists in UnitItem and the header labels. kColumns is the count, so it
// stays last.
enum EColumn { kWhen, kStation, kOperator, kOutcome, kNotPassed, kColumns };

// A unit row's start in this PC's time, for the date filter.
constexpr int kStartRole = Qt::UserRole;
constexpr const char* kTestingNow = "testing now";

// The store's texts are UTF-8.
QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// When a unit started, in this PC's time (invalid when the store's text is no time).
QDateTime StartTime(const CHistoryUnit& unit)
{
    // A positive millisecond count wins; zero or less counts as not given, and the ISO text is
    // parsed instead. Text ending in Z is read as UTC and then shifted to local time.
    QDateTime when;
    if (unit.nStartWallMs > 0)
        when = QDateTime::fromMSecsSinceEpoch(unit.nStartWallMs);
    else
        when = QDateTime::fromString(Text(unit.strStart), Qt::ISODateWithMs);
    return when.isValid() ? when.toLocalTime() : when;
}

QString WhenText(const CHistoryUnit& unit)
{
    const QDateTime when = StartTime(unit);
    // A start that cannot be parsed still shows, as the store's raw text, instead of leaving the
    // column blank.
    return when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : Text(unit.strStart);
}

// A tooltip that wraps (rich text does), so that a long reason shows whole however
// long it is: a plain one is one line, cut at the screen's edge.
QString WrappingToolTip(const QString& text)
{
    // A less-than sign or ampersand in the text is escaped, so it shows as itself. Empty text
    // stays empty, because wrapping it would no longer mean "no tooltip".
    return text.isEmpty() ? text : QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped());
}

// The item returned has no parent yet: the caller owns it until it goes into the tree, which then
// owns it with its step rows.
QTreeWidgetItem* UnitItem(const CHistoryUnit& unit)
{
    QStringList names;
    for (const CHistoryStep& step : unit.vecNotPassed)
        names << Text(step.strName);
    // This bench's unit that the site does not have yet is marked so beside its outcome.
    const QString outcome = Text(unit.strOutcome) + (unit.bPending ? QStringLiteral(" (not on the site yet)") : QString());
    auto* item = new QTreeWidgetItem(
        QStringList{WhenText(unit), Text(unit.strStation), Text(unit.strOperator), outcome, names.join(QStringLiteral(", "))});
    // Kept as a QDateTime so that the filter need not parse the column's text. An invalid one
    // makes ApplyFilters hide the row whenever the date filter is on.
    item->setData(kWhen, kStartRole, StartTime(unit));
    QStringList facts{Text(unit.strStart)};
    if (!unit.strRevision.empty())
        facts << QStringLiteral("revision %1").arg(Text(unit.strRevision));
    if (!unit.strOrigin.empty())
        facts << QStringLiteral("tested from the %1").arg(Text(unit.strOrigin));
    if (!unit.strId.empty())
        facts << QStringLiteral("unit %1").arg(Text(unit.strId));
    item->setToolTip(kWhen, facts.join(QLatin1Char('\n')));
    // A step that did not pass: its name, outcome, what its label showed and why.
    for (const CHistoryStep& step : unit.vecNotPassed) {
        // Value "4.7" with error "too low" gives "4.7 (too low)"; either one alone stands by
        // itself, and with neither the detail is blank.
        QString detail = Text(step.strValue);
        if (!step.strError.empty())
            detail = detail.isEmpty() ? Text(step.strError)
                                      : QStringLiteral("%1 (%2)").arg(detail, Text(step.strError));
        // Giving the unit's item as parent adds the step under it. Station and operator stay
        // blank, since they are the unit's.
        auto* child = new QTreeWidgetItem(item, QStringList{Text(step.strName), {}, {}, Text(step.strOutcome), detail});
        for (int column = 0; column < kColumns; ++column)
            child->setToolTip(column, WrappingToolTip(detail));
    }
    return item;
}

// The unit in hand: marked as testing now, with all its steps so far.
QTreeWidgetItem* InHandItem(const CHistoryUnit& unit)
{
    QTreeWidgetItem* item = UnitItem(unit);
    item->setText(kOutcome, QString::fromLatin1(kTestingNow));
    // UnitItem has joined the names of all steps, as vecNotPassed holds passed ones too for a
    // running unit. They are joined again here: of steps A (PASS), B (SENT) and C (some other
    // outcome), only C is named. The rows below still list all three.
    QStringList names;
    for (const CHistoryStep& step : unit.vecNotPassed)
        if (step.strOutcome != "PASS" && step.strOutcome != "SENT")
            names << Text(step.strName);
    item->setText(kNotPassed, names.join(QStringLiteral(", ")));
    item->setToolTip(kWhen, QStringLiteral("Being tested now; stored when its session ends.\n") + item->toolTip(kWhen));
    QFont bold = item->font(kOutcome);
    bold.setBold(true);
    item->setFont(kOutcome, bold);
    return item;
}

// The filter's choices: "any", then each name the history has, sorted.
void SetChoices(QComboBox* box, const QString& any, QStringList names)
{
    // Index 0 is the "any" entry, so only a higher index is a real choice. It is remembered by its
    // text, because its index can shift when the names change.
    const QString current = box->currentIndex() > 0 ? box->currentText() : QString();
    names.removeDuplicates();
    names.sort(Qt::CaseInsensitive);
    if (!current.isEmpty() && !names.contains(current))
        names << current;   // a choice made stays until changed
    // Clearing and refilling can emit currentIndexChanged, which would run ApplyFilters on a
    // half-built list. Show applies the filters once itself when the choices are complete.
    box->blockSignals(true);
    box->clear();
    box->addItem(any);
    box->addItems(names);
    // A remembered choice is in the list by now, added above if the names lacked it, so findText
    // finds it.
    box->setCurrentIndex(current.isEmpty() ? 0 : box->findText(current));
    box->blockSignals(false);
}

}  // namespace

CHistoryWindow::CHistoryWindow(Loader loader, std::function<QString()> serialOnScreen, QWidget* owner)
    : QMainWindow(owner, Qt::Window),
      m_fnSerialOnScreen(std::move(serialOnScreen)),
      m_shared(std::make_shared<CShared>())
{
    // No lock is needed yet: the reading thread starts only at the first Request.
    m_shared->fnLoad = std::move(loader);
    m_shared->pWindow = this;
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("Unit history"));
    setAttribute(Qt::WA_DeleteOnClose, false);   // closing only hides: the list stays

    auto* central = new QWidget(this);
    auto* rows = new QVBoxLayout(central);
    rows->addLayout(BuildAsk(central));
    // BuildFilters runs before the label and the tree exist, and ApplyFilters uses both. It may
    // therefore change a filter's value only before connecting that filter's signal.
    auto* filters = new QVBoxLayout;
    BuildFilters(filters, central);
    rows->addLayout(filters);

    m_lblSource = new QLabel(central);
    m_lblSource->setObjectName(QStringLiteral("historySource"));
    // Serial numbers and error texts are shown here, and plain text keeps Qt from taking any of
    // them for rich text.
    m_lblSource->setTextFormat(Qt::PlainText);
    m_lblSource->setWordWrap(true);
    m_lblSource->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(m_lblSource);

    BuildUnitsTree(central);
    rows->addWidget(m_treeUnits, 1);
    setCentralWidget(central);

    m_actClose = new QAction(QStringLiteral("Close"), this);
    m_actClose->setObjectName(QStringLiteral("closeHistory"));
    m_actClose->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    connect(m_actClose, &QAction::triggered, this, &QWidget::close);
    // No menu holds this action, and a shortcut works only once its action belongs to a widget.
    addAction(m_actClose);

    connect(m_edtSerial, &QLineEdit::returnPressed, this, &CHistoryWindow::Request);
    connect(m_btnShow, &QPushButton::clicked, this, &CHistoryWindow::Request);
    connect(m_btnOnScreen, &QPushButton::clicked, this, &CHistoryWindow::ShowSerialOnScreen);
    const int digit = m_treeUnits->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    resize(100 * digit, 24 * (m_treeUnits->fontMetrics().height() + 6));
}

// The widgets get `central` as parent, but the layout is returned without one; the constructor's
// addLayout takes it over.
QLayout* CHistoryWindow::BuildAsk(QWidget* central)
{
    auto* ask = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Serial &number:"), central);
    m_edtSerial = new QLineEdit(central);
    m_edtSerial->setObjectName(QStringLiteral("historySerial"));
    m_edtSerial->setPlaceholderText(QStringLiteral("Type a serial number and press Enter"));
    m_edtSerial->setClearButtonEnabled(true);
    // The buddy is what makes the label's Alt+N move the focus into the field.
    label->setBuddy(m_edtSerial);
    m_btnShow = new QPushButton(QStringLiteral("&Show"), central);
    m_btnShow->setObjectName(QStringLiteral("showHistory"));
    m_btnShow->setToolTip(QStringLiteral("Show the history of the serial number typed in (Enter)"));
    m_btnOnScreen = new QPushButton(QStringLiteral("&On screen"), central);
    m_btnOnScreen->setObjectName(QStringLiteral("historyOnScreen"));
    m_btnOnScreen->setToolTip(QStringLiteral("Show the history of the serial number the test window shows"));
    ask->addWidget(label);
    ask->addWidget(m_edtSerial, 1);
    ask->addWidget(m_btnShow);
    ask->addWidget(m_btnOnScreen);
    return ask;
}

void CHistoryWindow::BuildUnitsTree(QWidget* central)
{
    m_treeUnits = new QTreeWidget(central);
    m_treeUnits->setObjectName(QStringLiteral("historyUnits"));
    m_treeUnits->setColumnCount(kColumns);
    m_treeUnits->setHeaderLabels({QStringLiteral("When"), QStringLiteral("Station"), QStringLiteral("Operator"),
                                  QStringLiteral("Outcome"), QStringLiteral("Not passed")});
    m_treeUnits->setRootIsDecorated(true);
    m_treeUnits->setUniformRowHeights(true);   // a long reason shows whole in its tooltip
    m_treeUnits->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_treeUnits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeUnits->setSortingEnabled(false);   // newest first, as the store gives them
    const int digit = m_treeUnits->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // In digit widths, one for each column before kNotPassed, which stretches over the rest. The
    // 19 characters of a start time fit in the first column's 21.
    const int widths[] = {21, 14, 12, 10};
    for (int column = 0; column < kNotPassed; ++column)
        m_treeUnits->header()->resizeSection(column, widths[column] * digit);
    m_treeUnits->header()->setStretchLastSection(true);
}

CHistoryWindow::~CHistoryWindow()
{
    {
        // ReadLoop holds this mutex while it posts an answer, so once the pointer is cleared
        // nothing more can be posted to this window. The block ends before the join, or the thread
        // could not take the lock and the join would never return.
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        m_shared->pWindow = nullptr;
        m_shared->bStop = true;
    }
    // A waiting thread returns at once. One inside fnLoad finishes its read, finds no window to
    // answer and leaves at its next wait.
    m_shared->cv.notify_all();
    // The read under way ends within the store's timeouts; leaving it running past
    // the program's end would have it use what is being torn down.
    if (m_thrRead.joinable())
        m_thrRead.join();
}

QString CHistoryWindow::SerialFromLabel(const QString& label)
{
    // "ABC123 / B" gives "ABC123". The first separator counts, so "A / B / C" gives "A", and a
    // label without one is returned whole.
    const qsizetype cut = label.indexOf(QStringLiteral(" / "));
    return cut < 0 ? label : label.left(cut);
}

void CHistoryWindow::ShowSerialOnScreen()
{
    const QString serial = m_fnSerialOnScreen ? m_fnSerialOnScreen() : QString();
    if (!serial.isEmpty()) {
        ShowSerial(serial);
        return;
    }
    // The hint is written only when the list is empty and no read is under way; otherwise the line
    // still describes what is there.
    if (!m_bReading && m_treeUnits->topLevelItemCount() == 0)
        m_lblSource->setText(QStringLiteral("No serial number on screen: type one and press Enter."));
    // With the old text selected, the next serial number typed or scanned replaces it.
    m_edtSerial->setFocus(Qt::OtherFocusReason);
    m_edtSerial->selectAll();
}

void CHistoryWindow::ShowSerial(const QString& serial)
{
    // Setting the text does not emit returnPressed, so the request is made directly. It has to
    // come second, as Request takes the serial number from the box.
    m_edtSerial->setText(serial);
    Request();
}

void CHistoryWindow::Request()
{
    const QString serial = m_edtSerial->text().trimmed();
    // A blank box leaves the list, the serial number shown and any read under way as they were;
    // only the line above the list changes.
    if (serial.isEmpty()) {
        m_lblSource->setText(QStringLiteral("Type a serial number and press Enter."));
        return;
    }
    {
        // The number and the serial change together under the lock, so the thread cannot pair a
        // new number with an old serial.
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        ++m_shared->nWanted;
        m_shared->strSerial = serial.toStdString();
    }
    m_shared->cv.notify_all();
    // One thread serves all requests. It is not too late for the notification above: its wait
    // checks the numbers before it sleeps.
    if (!m_thrRead.joinable())
        m_thrRead = std::thread(&CHistoryWindow::ReadLoop, m_shared);
    m_bReading = true;
    // Emptied at once, so that one serial's rows never stand under another's name. Clearing
    // deletes the items, so the pointer to the row in hand must be reset with it.
    m_treeUnits->clear();
    m_itemInHand = nullptr;
    m_strShown = serial;
    m_lblSource->setText(QStringLiteral("Reading the history of %1...").arg(serial));
}

void CHistoryWindow::ReadLoop(std::shared_ptr<CShared> shared)
{
    // The lock is held all through the loop except during fnLoad and the waits. The thread touches
    // no widget; the window's pointer serves only as the target of the posted call.
    std::unique_lock<std::mutex> lock(shared->mtx);
    for (;;) {
        // Differing numbers mean a request not yet begun. If 5, 6 and 7 arrive while 4 is being
        // read, nTaken is 4 and nWanted 7: 4's answer is dropped, 7 is read next, and 5 and 6
        // never are.
        shared->cv.wait(lock, [&] { return shared->bStop || shared->nTaken != shared->nWanted; });
        if (shared->bStop)
            return;
        // Only the newest request is read: those it superseded are skipped.
        const unsigned long long request = shared->nWanted;
        const std::string serial = shared->strSerial;
        shared->nTaken = request;
        // Released for the blocking read; otherwise Request and OnRead would hold up the GUI
        // thread waiting for the mutex.
        lock.unlock();
        CUnitHistory history;
        // An exception leaving the thread's function would end the program. It becomes an error
        // text instead, which Show prints in place of a list.
        try {
            history = shared->fnLoad(serial);
        } catch (const std::exception& e) {
            history = {};
            history.strError = e.what();
        } catch (...) {
            history = {};
            history.strError = "the history could not be read";
        }
        lock.lock();
        // Posted while the window cannot go (its destructor takes the lock first);
        // an answer still queued when it goes is dropped with it.
        if (CHistoryWindow* window = shared->pWindow; window && request == shared->nWanted)
            QMetaObject::invokeMethod(
                window,
                [window, request, serial, history = std::move(history)] {
                    window->OnRead(request, QString::fromStdString(serial), history);
                },
                Qt::QueuedConnection);
    }
}

void CHistoryWindow::OnRead(unsigned long long request, const QString& serial, const CUnitHistory& history)
{
    {
        // Checked again, because a request can be made after ReadLoop posted this answer and
        // before it is delivered here. m_bReading then stays true for the newer one.
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        if (request != m_shared->nWanted)
            return;   // a newer request is under way
    }
    // Cleared before Show, since ApplyFilters leaves the line above the list alone while a read is
    // under way.
    m_bReading = false;
    Show(serial, history);
    emit historyShown(serial);
}

void CHistoryWindow::Show(const QString& serial, const CUnitHistory& history)
{
    m_treeUnits->clear();
    m_itemInHand = nullptr;
    if (!history.strError.empty()) {
        // Kept in m_strFound as well, so that changing a filter later repeats the error instead of
        // an earlier result.
        m_strFound = QStringLiteral("The history of %1 could not be read: %2").arg(serial, Text(history.strError));
        m_lblSource->setText(m_strFound);
        return;
    }
    QList<QTreeWidgetItem*> items;
    for (const CHistoryUnit& unit : history.vecUnits)
        items << UnitItem(unit);
    m_treeUnits->addTopLevelItems(items);
    // Inserted after the stored rows, at index 0, so that it stands above them. expandAll opens
    // only rows already in the tree, so it follows.
    const bool inHand = AddUnitInHand();
    m_treeUnits->expandAll();
    const qsizetype count = history.vecUnits.size();
    QString found = count == 0 ? QStringLiteral("No unit with serial number %1 has been stored.").arg(serial)
                    : count == 1 ? QStringLiteral("%1: 1 unit.").arg(serial)
                                 : QStringLiteral("%1: %2 units, newest first.").arg(serial).arg(count);
    // The serial and ": " are cut off and put back in front: "S1: 2 units, newest first." loses
    // four characters and becomes "S1: testing now, and 2 units, newest first." With none stored
    // the sentence does not begin with the serial, so it is worded separately.
    if (inHand)
        found = count == 0 ? QStringLiteral("%1: testing now; none stored before.").arg(serial)
                           : QStringLiteral("%1: testing now, and %2").arg(serial, found.mid(serial.size() + 2));
    // The store's own note wins over the standard sentences. Pending units are mentioned only when
    // the answer came from the site and at least one unit is marked so.
    QString where;
    if (!history.strNote.empty())
        where = Text(history.strNote);
    else if (history.bFromSite && std::any_of(history.vecUnits.begin(), history.vecUnits.end(),
                                              [](const CHistoryUnit& unit) { return unit.bPending; }))
        where = QStringLiteral("From the site database, and this bench's units not on it yet.");
    else if (history.bFromSite)
        where = QStringLiteral("From the site database.");
    else
        where = QStringLiteral("From this bench's own store.");
    m_strFound = found + QLatin1Char(' ') + where;
    // The choices come first, because ApplyFilters reads the boxes. It also writes m_strFound to
    // the label, which nothing else does on this path.
    ShowFilterChoices(history);
    ApplyFilters();
}

bool CHistoryWindow::AddUnitInHand()
{
    // Asked afresh each time, so the row shows the session as it is now. The serial must equal the
    // one shown exactly, upper and lower case included.
    const std::optional<CHistoryUnit> unit = m_fnInHand ? m_fnInHand() : std::nullopt;
    if (!unit || m_strShown.isEmpty() || Text(unit->strSerial) != m_strShown)
        return false;
    m_itemInHand = InHandItem(*unit);
    m_treeUnits->insertTopLevelItem(0, m_itemInHand);
    // Takes effect only once the item is in the tree, and is needed here because RefreshUnitInHand
    // does not call expandAll.
    m_itemInHand->setExpanded(true);
    return true;
}

void CHistoryWindow::RefreshUnitInHand()
{
    if (m_bReading || m_strShown.isEmpty())
        return;   // the read's answer brings it
    // Remembered before the row goes: only a row that was there and cannot be made again calls for
    // a read. Without this, each change in another serial's session would start one.
    const bool had = m_itemInHand != nullptr;
    // Deleting the item takes it out of the tree, and a null pointer does no harm. Rebuilding the
    // whole row keeps its steps, outcome and tooltips in step with each other.
    delete m_itemInHand;
    m_itemInHand = nullptr;
    if (AddUnitInHand()) {
        ApplyFilters();
        return;
    }
    // Its session ended (or another terminal came): the store has the unit now.
    if (had)
        ShowSerial(m_strShown);
}

void CHistoryWindow::RereadAfterStore()
{
    // Request reads the box, not m_strShown. Unless the two agree, it would ask for a number still
    // being typed and clear the list.
    if (!m_strShown.isEmpty() && m_edtSerial->text().trimmed() == m_strShown)
        Request();
}

void CHistoryWindow::BuildFilters(QVBoxLayout* row, QWidget* parent)
{
    m_chkDates = new QCheckBox(QStringLiteral("&From"), parent);
    m_chkDates->setObjectName(QStringLiteral("historyDates"));
    m_chkDates->setToolTip(QStringLiteral("Only the units started in this date range (this PC's days)"));
    const QDate today = QDate::currentDate();
    // Today and the 30 days before it, so 31 days with both ends counted. The fields start
    // disabled to match the unticked box.
    m_dateFrom = new QDateEdit(today.addDays(-30), parent);
    m_dateTo = new QDateEdit(today, parent);
    for (QDateEdit* edit : {m_dateFrom, m_dateTo}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
        connect(edit, &QDateEdit::dateChanged, this, &CHistoryWindow::ApplyFilters);
    }
    m_dateFrom->setObjectName(QStringLiteral("historyFrom"));
    m_dateTo->setObjectName(QStringLiteral("historyTo"));
    connect(m_chkDates, &QCheckBox::toggled, this, [this](bool on) {
        m_dateFrom->setEnabled(on);
        m_dateTo->setEnabled(on);
        ApplyFilters();
    });
    m_cboStation = new QComboBox(parent);
    m_cboStation->setObjectName(QStringLiteral("historyStation"));
    m_cboStation->setAccessibleName(QStringLiteral("Station"));
    m_cboOperator = new QComboBox(parent);
    m_cboOperator->setObjectName(QStringLiteral("historyOperator"));
    m_cboOperator->setAccessibleName(QStringLiteral("Operator"));
    // Narrow when the window must be (beside the test window on a small screen).
    for (QComboBox* box : {m_cboStation, m_cboOperator}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(6);
    }
    // Each box gets its "any" entry at once, because SetChoices and ApplyFilters both take index 0
    // to mean no choice.
    SetChoices(m_cboStation, QStringLiteral("Any station"), {});
    SetChoices(m_cboOperator, QStringLiteral("Any operator"), {});
    for (QComboBox* box : {m_cboStation, m_cboOperator})
        connect(box, &QComboBox::currentIndexChanged, this, &CHistoryWindow::ApplyFilters);
    // Two rows, so that the window stays narrow enough to open beside the test window.
    auto* dates = new QHBoxLayout;
    dates->addWidget(m_chkDates);
    dates->addWidget(m_dateFrom);
    dates->addWidget(new QLabel(QStringLiteral("to"), parent));
    dates->addWidget(m_dateTo);
    dates->addStretch(1);
    auto* who = new QHBoxLayout;
    who->addWidget(m_cboStation, 1);
    who->addWidget(m_cboOperator, 1);
    row->addLayout(dates);
    row->addLayout(who);
}

void CHistoryWindow::ShowFilterChoices(const CUnitHistory& history)
{
    // The names come from the whole answer, not from the rows left visible, so one filter does not
    // shrink the other's choices.
    QStringList stations, operators;
    for (const CHistoryUnit& unit : history.vecUnits) {
        stations << Text(unit.strStation);
        operators << Text(unit.strOperator);
    }
    // The unit in hand is not in the history's list, so its names are read from its row. That row
    // must therefore be added before this is called.
    if (m_itemInHand) {
        stations << m_itemInHand->text(kStation);
        operators << m_itemInHand->text(kOperator);
    }
    SetChoices(m_cboStation, QStringLiteral("Any station"), stations);
    SetChoices(m_cboOperator, QStringLiteral("Any operator"), operators);
}

void CHistoryWindow::ApplyFilters()
{
    // A null string stands for no filter on that column.
    const QString station = m_cboStation->currentIndex() > 0 ? m_cboStation->currentText() : QString();
    const QString op = m_cboOperator->currentIndex() > 0 ? m_cboOperator->currentText() : QString();
    const bool dates = m_chkDates->isChecked();
    int shown = 0;
    const int count = m_treeUnits->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = m_treeUnits->topLevelItem(i);
        // Only the local day is compared and both ends count: with the same day in both fields, a
        // unit started at any hour of it stays.
        const QDate day = item->data(kWhen, kStartRole).toDateTime().date();
        const bool keep = (station.isNull() || item->text(kStation) == station) &&
                          (op.isNull() || item->text(kOperator) == op) &&
                          (!dates || (day.isValid() && day >= m_dateFrom->date() && day <= m_dateTo->date()));
        // Hiding a unit's row hides its steps too. The unit in hand is filtered and counted like
        // the others.
        item->setHidden(!keep);
        shown += keep ? 1 : 0;
    }
    // While a read is under way the line says which serial is being read, and changing a filter
    // must not overwrite that.
    if (m_bReading)
        return;
    // With three units and one left visible, " 1 of 3 shown by the filters." follows the result.
    // An empty list keeps the plain result.
    const bool filtered = !station.isNull() || !op.isNull() || dates;
    m_lblSource->setText(filtered && count > 0 ? QStringLiteral("%1 %2 of %3 shown by the filters.")
                                                     .arg(m_strFound).arg(shown).arg(count)
                                               : m_strFound);
}

namespace {

// The unit session's running unit as a history row: known by its serial number, else
// its label; all its steps so far.
std::optional<CHistoryUnit> UnitInHand(const CUnitSession& session)
{
    if (!session.Active())
        return std::nullopt;
    // One copy of the record serves the whole row, so its fields belong to the same moment.
    const CUnitRecord record = session.Record();
    CHistoryUnit unit;
    unit.strId = record.strId;
    unit.strStart = IsoTimeText(record.nStartWallMs).toStdString();
    unit.nStartWallMs = record.nStartWallMs;
    // CHistoryUnit's texts must be UTF-8, as Text expects. System and terminal strings each go
    // through their own conversion to get there.
    unit.strStation = SystemQString(record.strStation).toStdString();
    unit.strOperator = SystemQString(record.strOperator).toStdString();
    unit.strOrigin = "window";
    unit.strOutcome = UnitOutcomeName(record.outcome);
    const std::string& serial = record.terminal.strSerial.empty() ? record.strLabelSerial : record.terminal.strSerial;
    unit.strSerial = TerminalQString(serial).toStdString();
    unit.strRevision = TerminalQString(record.terminal.strRevision).toStdString();
    // Passed steps go in as well, whatever the vector's name says; InHandItem leaves them out of
    // the "Not passed" column.
    for (const CUnitStep& step : record.steps)
        unit.vecNotPassed.push_back({SystemQString(step.strName).toStdString(), UnitOutcomeName(step.outcome),
                                     TerminalQString(step.strValue).toStdString(),
                                     SystemQString(step.strError).toStdString()});
    return unit;
}

// The serial number of the unit the session shows: the one running, else the last
// one until the next session starts (END TEST MODE clears the labels, not the unit).
QString SessionSerial(const CUnitSession& session)
{
    if (!session.HasUnit())
        return TerminalQString(session.Label());
    const CUnitRecord record = session.Record();
    // The serial is chosen here as in UnitInHand, so that AddUnitInHand recognises the running
    // unit when this number is asked for.
    return TerminalQString(record.terminal.strSerial.empty() ? record.strLabelSerial : record.terminal.strSerial);
}

// Tells the history window of the session's changes, at the next turn (a change may
// come inside one of the test window's waits). Stops when the session goes.
class CInHandWatch final : public QObject, private CUnitSessionObserver {
public:
    // The history window is the parent and deletes this watch, so the reference to it stays valid
    // for the watch's life.
    CInHandWatch(CHistoryWindow& history, CWindowUnitRecords& units)
        : QObject(&history), m_wndHistory(history), m_pSession(&units.Session())
    {
        m_pSession->AddObserver(*this);
        // The session must not be touched after this signal, so Stop unregisters the watch and
        // forgets the pointer.
        connect(&units, &CWindowUnitRecords::sessionClosing, this, &CInHandWatch::Stop);
        // The store writes on a thread of its own: the ended unit is there only now.
        connect(&units, &CWindowUnitRecords::unitStored, &history, &CHistoryWindow::RereadAfterStore);
    }
    ~CInHandWatch() override { Stop(); }

private:
    void Stop()
    {
        // Runs both when the session closes and from the destructor; the null pointer makes the
        // second call do nothing.
        if (m_pSession)
            m_pSession->RemoveObserver(*this);
        m_pSession = nullptr;
    }
    void OnSessionChanged() override
    {
        // Several changes before the next turn of the event loop give one refresh: the first posts
        // it and the others return here.
        if (m_bPosted)
            return;
        m_bPosted = true;
        QMetaObject::invokeMethod(this, [this] {
            // Reset before the refresh, so that a change arriving during it is posted again
            // instead of being lost.
            m_bPosted = false;
            // The session may have closed between the posting and this call.
            if (m_pSession)
                m_wndHistory.RefreshUnitInHand();
        }, Qt::QueuedConnection);
    }

    CHistoryWindow& m_wndHistory;
    CUnitSession* m_pSession;
    bool m_bPosted = false;
};

}  // namespace

void AttachHistoryWindow(CTestWindow& window, CHistoryWindow::Loader loader, CWindowUnitRecords* units)
{
    // The session goes before the test window (and its history window) does.
    auto session = std::make_shared<CUnitSession*>(units ? &units->Session() : nullptr);
    // The lambdas copy the shared pointer but look at the same cell, so clearing it here makes
    // them all see that the session is gone.
    if (units)
        QObject::connect(units, &CWindowUnitRecords::sessionClosing, &window, [session] { *session = nullptr; });
    QObject::connect(&window, &CTestWindow::historyRequested, &window, [&window, loader = std::move(loader), units,
                                                                         session] {
        // Closing only hides the window, so a later request finds the same one with its filters as
        // they were left.
        CHistoryWindow* history = HistoryWindowOf(window);
        if (!history) {
            history = new CHistoryWindow(
                loader,
                [&window, session] {
                    // The label on screen comes first; the session is asked only when that is
                    // empty and the session still exists.
                    const QString shown =
                        CHistoryWindow::SerialFromLabel(TerminalQString(window.LabelBytes(ctl::SerialText)));
                    return shown.isEmpty() && *session ? SessionSerial(**session) : shown;
                },
                &window);
            // Without a session neither is set up, and AddUnitInHand then adds no row.
            if (*session) {
                history->SetUnitInHand([session]() -> std::optional<CHistoryUnit> {
                    return *session ? UnitInHand(**session) : std::nullopt;
                });
                new CInHandWatch(*history, *units);
            }
            // Its size grows with the font: keep it on a small screen, and off the test window.
            if (const QScreen* screen = window.screen()) {
                const int digit = history->fontMetrics().horizontalAdvance(QLatin1Char('0'));
                // The larger of the layout's own minimum and 60 digits by 12 lines, taken
                // separately for width and height: 480 by 192 for an 8 px digit and a 16 px line.
                const QSize least = history->minimumSizeHint().expandedTo(
                    QSize(60 * digit, 12 * history->fontMetrics().height()));
                // Placed only when made, so a position or size chosen later is kept when the
                // window is shown again.
                history->setGeometry(
                    PlaceBeside(history->size(), least, window.frameGeometry(), screen->availableGeometry()));
            }
        }
        history->show();
        history->raise();
        history->activateWindow();
        // Done at each request, so a reopened window reads the serial number on screen now, even
        // if it is the one already listed.
        history->ShowSerialOnScreen();
    });
}

CHistoryWindow* HistoryWindowOf(const CTestWindow& window)
{
    // No name is given, so the type alone decides. The test window is the history window's parent,
    // so its direct children are enough to search.
    return window.findChild<CHistoryWindow*>(QString(), Qt::FindDirectChildrenOnly);
}
