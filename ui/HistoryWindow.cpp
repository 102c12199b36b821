#include "HistoryWindow.h"

#include "ControlIds.h"
#include "ScreenFit.h"
#include "TerminalQText.h"
#include "TestWindow.h"

#include <QAction>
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
#include <utility>

namespace {

enum EColumn { kWhen, kStation, kOperator, kOutcome, kNotPassed, kColumns };

// The store's texts are UTF-8.
QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// When a unit started, in this PC's time.
QString WhenText(const CHistoryUnit& unit)
{
    QDateTime when;
    if (unit.nStartWallMs > 0)
        when = QDateTime::fromMSecsSinceEpoch(unit.nStartWallMs);
    else
        when = QDateTime::fromString(Text(unit.strStart), Qt::ISODateWithMs);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : Text(unit.strStart);
}

QTreeWidgetItem* UnitItem(const CHistoryUnit& unit)
{
    QStringList names;
    for (const CHistoryStep& step : unit.vecNotPassed)
        names << Text(step.strName);
    // This bench's unit that the site does not have yet is marked so beside its outcome.
    const QString outcome = Text(unit.strOutcome) + (unit.bPending ? QStringLiteral(" (not on the site yet)") : QString());
    auto* item = new QTreeWidgetItem(
        QStringList{WhenText(unit), Text(unit.strStation), Text(unit.strOperator), outcome, names.join(QStringLiteral(", "))});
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
        QString detail = Text(step.strValue);
        if (!step.strError.empty())
            detail = detail.isEmpty() ? Text(step.strError)
                                      : QStringLiteral("%1 (%2)").arg(detail, Text(step.strError));
        auto* child = new QTreeWidgetItem(item, QStringList{Text(step.strName), {}, {}, Text(step.strOutcome), detail});
        child->setToolTip(kNotPassed, detail);
    }
    return item;
}

}  // namespace

CHistoryWindow::CHistoryWindow(Loader loader, std::function<QString()> serialOnScreen, QWidget* owner)
    : QMainWindow(owner, Qt::Window),
      m_fnSerialOnScreen(std::move(serialOnScreen)),
      m_shared(std::make_shared<CShared>())
{
    m_shared->fnLoad = std::move(loader);
    m_shared->pWindow = this;
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("Unit history"));
    setAttribute(Qt::WA_DeleteOnClose, false);   // closing only hides: the list stays

    auto* central = new QWidget(this);
    auto* rows = new QVBoxLayout(central);
    auto* ask = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Serial &number:"), central);
    m_edtSerial = new QLineEdit(central);
    m_edtSerial->setObjectName(QStringLiteral("historySerial"));
    m_edtSerial->setPlaceholderText(QStringLiteral("Type a serial number and press Enter"));
    m_edtSerial->setClearButtonEnabled(true);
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
    rows->addLayout(ask);

    m_lblSource = new QLabel(central);
    m_lblSource->setObjectName(QStringLiteral("historySource"));
    m_lblSource->setTextFormat(Qt::PlainText);
    m_lblSource->setWordWrap(true);
    m_lblSource->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(m_lblSource);

    m_treeUnits = new QTreeWidget(central);
    m_treeUnits->setObjectName(QStringLiteral("historyUnits"));
    m_treeUnits->setColumnCount(kColumns);
    m_treeUnits->setHeaderLabels({QStringLiteral("When"), QStringLiteral("Station"), QStringLiteral("Operator"),
                                  QStringLiteral("Outcome"), QStringLiteral("Not passed")});
    m_treeUnits->setRootIsDecorated(true);
    m_treeUnits->setUniformRowHeights(true);
    m_treeUnits->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_treeUnits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeUnits->setSortingEnabled(false);   // newest first, as the store gives them
    const int digit = m_treeUnits->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int widths[] = {21, 14, 12, 10};
    for (int column = 0; column < kNotPassed; ++column)
        m_treeUnits->header()->resizeSection(column, widths[column] * digit);
    m_treeUnits->header()->setStretchLastSection(true);
    rows->addWidget(m_treeUnits, 1);
    setCentralWidget(central);

    m_actClose = new QAction(QStringLiteral("Close"), this);
    m_actClose->setObjectName(QStringLiteral("closeHistory"));
    m_actClose->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    connect(m_actClose, &QAction::triggered, this, &QWidget::close);
    addAction(m_actClose);

    connect(m_edtSerial, &QLineEdit::returnPressed, this, &CHistoryWindow::Request);
    connect(m_btnShow, &QPushButton::clicked, this, &CHistoryWindow::Request);
    connect(m_btnOnScreen, &QPushButton::clicked, this, &CHistoryWindow::ShowSerialOnScreen);
    resize(100 * digit, 24 * (m_treeUnits->fontMetrics().height() + 6));
}

CHistoryWindow::~CHistoryWindow()
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        m_shared->pWindow = nullptr;
        m_shared->bStop = true;
    }
    m_shared->cv.notify_all();
    // The read under way ends within the store's timeouts; leaving it running past
    // the program's end would have it use what is being torn down.
    if (m_thrRead.joinable())
        m_thrRead.join();
}

QString CHistoryWindow::SerialFromLabel(const QString& label)
{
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
    if (!m_bReading && m_treeUnits->topLevelItemCount() == 0)
        m_lblSource->setText(QStringLiteral("No serial number on screen: type one and press Enter."));
    m_edtSerial->setFocus(Qt::OtherFocusReason);
    m_edtSerial->selectAll();
}

void CHistoryWindow::ShowSerial(const QString& serial)
{
    m_edtSerial->setText(serial);
    Request();
}

void CHistoryWindow::Request()
{
    const QString serial = m_edtSerial->text().trimmed();
    if (serial.isEmpty()) {
        m_lblSource->setText(QStringLiteral("Type a serial number and press Enter."));
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        ++m_shared->nWanted;
        m_shared->strSerial = serial.toStdString();
    }
    m_shared->cv.notify_all();
    if (!m_thrRead.joinable())
        m_thrRead = std::thread(&CHistoryWindow::ReadLoop, m_shared);
    m_bReading = true;
    m_treeUnits->clear();
    m_lblSource->setText(QStringLiteral("Reading the history of %1...").arg(serial));
}

void CHistoryWindow::ReadLoop(std::shared_ptr<CShared> shared)
{
    std::unique_lock<std::mutex> lock(shared->mtx);
    for (;;) {
        shared->cv.wait(lock, [&] { return shared->bStop || shared->nTaken != shared->nWanted; });
        if (shared->bStop)
            return;
        // Only the newest request is read: those it superseded are skipped.
        const unsigned long long request = shared->nWanted;
        const std::string serial = shared->strSerial;
        shared->nTaken = request;
        lock.unlock();
        CUnitHistory history;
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
        const std::lock_guard<std::mutex> lock(m_shared->mtx);
        if (request != m_shared->nWanted)
            return;   // a newer request is under way
    }
    m_bReading = false;
    Show(serial, history);
    emit historyShown(serial);
}

void CHistoryWindow::Show(const QString& serial, const CUnitHistory& history)
{
    m_treeUnits->clear();
    if (!history.strError.empty()) {
        m_lblSource->setText(QStringLiteral("The history of %1 could not be read: %2").arg(serial, Text(history.strError)));
        return;
    }
    QList<QTreeWidgetItem*> items;
    for (const CHistoryUnit& unit : history.vecUnits)
        items << UnitItem(unit);
    m_treeUnits->addTopLevelItems(items);
    m_treeUnits->expandAll();
    const qsizetype count = history.vecUnits.size();
    const QString found = count == 0 ? QStringLiteral("No unit with serial number %1 has been stored.").arg(serial)
                          : count == 1 ? QStringLiteral("%1: 1 unit.").arg(serial)
                                       : QStringLiteral("%1: %2 units, newest first.").arg(serial).arg(count);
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
    m_lblSource->setText(found + QLatin1Char(' ') + where);
}

void AttachHistoryWindow(CTestWindow& window, CHistoryWindow::Loader loader)
{
    QObject::connect(&window, &CTestWindow::historyRequested, &window, [&window, loader = std::move(loader)] {
        CHistoryWindow* history = HistoryWindowOf(window);
        if (!history) {
            history = new CHistoryWindow(
                loader,
                [&window] {
                    return CHistoryWindow::SerialFromLabel(TerminalQString(window.LabelBytes(ctl::SerialText)));
                },
                &window);
            // Its size grows with the font: keep it on a small screen.
            if (const QScreen* screen = window.screen())
                history->setGeometry(
                    FitOnScreen(history->size(), window.frameGeometry(), screen->availableGeometry()));
        }
        history->show();
        history->raise();
        history->activateWindow();
        history->ShowSerialOnScreen();
    });
}

CHistoryWindow* HistoryWindowOf(const CTestWindow& window)
{
    return window.findChild<CHistoryWindow*>(QString(), Qt::FindDirectChildrenOnly);
}
