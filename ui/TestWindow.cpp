#include "TestWindow.h"

#include "AppIcon.h"
#include "ClickRoutes.h"
#include "ControlIds.h"
#include "DialogTemplate.h"
#include "LabelBindings.h"
#include "PaintingWait.h"
#include "ScreenFit.h"
#include "SystemMenu.h"
#include "TerminalQText.h"
#include "TimerIds.h"
#include "UnitStepTable.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

QString FromBytes(const std::string& bytes)
{
    // The terminal's encoding (the system's 8-bit code page unless set); bytes that
    // do not decode become U+FFFD and the rest of the text still shows.
    return TerminalQString(bytes);
}

// A drop-down list whose list scrolls vertically. The list view and its popup exist
// only once the list first drops down; making them at start-up just to set the
// scroll bar costs about 0.6 MiB, so the policy is set then.
class CComboList final : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        // Some styles (Fusion) turn the popup's scroll bar off when they make it.
        view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        QComboBox::showPopup();
    }
};

bool IsInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

// Every step of a unit is a button of the layout.
constexpr bool StepButtonsInLayout()
{
    for (const CUnitStepInfo& step : kUnitSteps) {
        bool found = false;
        for (const CControlRow& row : kMainWindowControls)
            found = found || (row.id == step.button && row.kind != EControlKind::Label &&
                              row.kind != EControlKind::ComboList);
        if (!found)
            return false;
    }
    return true;
}
static_assert(StepButtonsInLayout(), "a step's button is not a button of the layout");

// The height of a closed drop-down list, in dialog units.
constexpr int kClosedComboDu = 14;

bool IsDialogKey(int key)
{
    return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Escape;
}

}  // namespace

CTestWindow::CTestWindow(SerialLink& link, std::string entryCode, QWidget* parent)
    : QDialog(parent),
      m_link(link),
      m_dlg(link, *this, std::move(entryCode)),
      m_fntDialog(ScreenFittedFont()),
      m_units(m_fntDialog)
{
    setObjectName(QStringLiteral("DORVA4_TestDlg"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QString::fromUtf8(kMainWindowTemplate.caption));
    setFont(m_fntDialog);
    setFixedSize(m_units.Size(kMainWindowTemplate.width, kMainWindowTemplate.height));
    CreateControls();
    // Dialog keys are suspended while DrainEvents runs, and the context menu opens
    // over any control; both kinds of event go to a control, so the filter has to
    // sit on the application.
    QCoreApplication::instance()->installEventFilter(this);
    InitDialog();
}

CTestWindow::~CTestWindow()
{
    EndRun(false);
    CPaintingWait::EndBusy();
}

QWidget* CTestWindow::CreateButton(const CControlRow& row, const QString& text, const QRect& rect)
{
    auto* button = new QPushButton(text, this);
    button->setAutoDefault(true);   // Enter clicks the focused button, else the default one
    button->setDefault(row.kind == EControlKind::DefaultButton);
    button->setGeometry(rect);
    const int id = row.id;
    connect(button, &QPushButton::clicked, this, [this, id] { OnClicked(id); });
    return button;
}

QWidget* CTestWindow::CreateLabel(const CControlRow& row, const QString& text, const QRect& rect)
{
    auto* label = new QLabel(this);
    // Received bytes are shown as they are: never rich text, and without a
    // buddy a plain-text label takes no '&' as a mnemonic.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (row.flags & tpl::Sunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
    }
    if (row.flags & tpl::CentreText)
        label->setAlignment(Qt::AlignCenter);
    else if (row.flags & tpl::LeftVCentre)
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    else
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(rect);
    return label;
}

QWidget* CTestWindow::CreateComboList(const QRect& rect)
{
    auto* box = new CComboList(this);
    box->setEditable(false);
    // The template's height is the dropped list's; closed, the box takes its
    // natural height, but no more than its row has (a large font's frame
    // would reach into the row below).
    const int closed = std::min(box->sizeHint().height(), m_units.Rect(0, 0, 0, kClosedComboDu).height());
    box->setGeometry(rect.x(), rect.y(), rect.width(), closed);
    const int itemHeight = box->fontMetrics().height();
    box->setMaxVisibleItems(std::max(1, (rect.height() - closed) / itemHeight));
    return box;
}

void CTestWindow::CreateControls()
{
    QWidget* previous = nullptr;
    for (const CControlRow& row : kMainWindowControls) {
        const QString text = QString::fromUtf8(row.text);
        const QRect rect = m_units.Rect(row.x, row.y, row.w, row.h);
        QWidget* widget = nullptr;
        switch (row.kind) {
        case EControlKind::Button:
        case EControlKind::DefaultButton: widget = CreateButton(row, text, rect); break;
        case EControlKind::Label: widget = CreateLabel(row, text, rect); break;
        case EControlKind::ComboList: widget = CreateComboList(rect); break;
        }
        widget->setObjectName(ControlName(row.id));
        if (row.flags & tpl::Disabled)
            widget->setEnabled(false);
        if (row.flags & tpl::Hidden)
            widget->hide();
        if (row.id != kNoControlId)
            m_mapControls[row.id] = widget;
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previous)
                QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    }
    m_cboPort = static_cast<QComboBox*>(Control(ctl::PortBox));
    m_cboBaud = static_cast<QComboBox*>(Control(ctl::BaudBox));
    connect(m_cboPort, &QComboBox::currentIndexChanged, this, [this] { UpdatePortToolTip(); });
    // The failure messages ask the user to refresh the port list: this is how.
    Control(ctl::RescanPorts)->setToolTip(QStringLiteral("Refresh the port list (look for ports again)"));
}

void CTestWindow::InitDialog()
{
    // The baud rates come with the layout, then one refresh from the empty texts.
    for (const char* rate : kBaudRates)
        m_cboBaud->addItem(QString::fromLatin1(rate));
    RefreshDisplay();
    AddAboutEntry();
    m_icoWindow = AppIcon();
    setWindowIcon(m_icoWindow);
    m_cboBaud->setCurrentIndex(0);
    m_dlg.OnInitDialog();   // stops the poll and fills the port box
    // The first focus goes to the first enabled control in tab order (SET TEST MODE
    // at start).
    for (const CControlRow& row : kMainWindowControls) {
        QWidget* widget = Control(row.id);
        if (widget && widget->isEnabled() && !widget->isHidden() && widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

void CTestWindow::AddAboutEntry()
{
    const QString text = QString::fromUtf8(kAboutEntryText);
    m_actAbout = new QAction(text, this);
    m_actAbout->setObjectName(QStringLiteral("aboutEntry"));
    connect(m_actAbout, &QAction::triggered, this, &CTestWindow::aboutRequested);
    // The line monitor only watches; its shortcut works wherever the window has the focus.
    m_actMonitor = new QAction(QString::fromUtf8(kLineMonitorEntryText), this);
    m_actMonitor->setObjectName(QStringLiteral("lineMonitorEntry"));
    m_actMonitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    m_actMonitor->setShortcutContext(Qt::WindowShortcut);
    addAction(m_actMonitor);
    connect(m_actMonitor, &QAction::triggered, this, &CTestWindow::lineMonitorRequested);
    // The unit history only reads the store; the same as the monitor.
    m_actHistory = new QAction(QString::fromUtf8(kHistoryEntryText), this);
    m_actHistory->setObjectName(QStringLiteral("historyEntry"));
    m_actHistory->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    m_actHistory->setShortcutContext(Qt::WindowShortcut);
    addAction(m_actHistory);
    connect(m_actHistory, &QAction::triggered, this, &CTestWindow::historyRequested);
    // The checklist reads and answers the unit session only; the same again.
    m_actChecklist = new QAction(QString::fromUtf8(kChecklistEntryText), this);
    m_actChecklist->setObjectName(QStringLiteral("checklistEntry"));
    m_actChecklist->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    m_actChecklist->setShortcutContext(Qt::WindowShortcut);
    addAction(m_actChecklist);
    connect(m_actChecklist, &QAction::triggered, this, &CTestWindow::checklistRequested);
    // The site overview only reads the store or the site; the same again.
    m_actOverview = new QAction(QString::fromUtf8(kOverviewEntryText), this);
    m_actOverview->setObjectName(QStringLiteral("overviewEntry"));
    m_actOverview->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    m_actOverview->setShortcutContext(Qt::WindowShortcut);
    addAction(m_actOverview);
    connect(m_actOverview, &QAction::triggered, this, &CTestWindow::overviewRequested);
#ifdef Q_OS_WIN
    AppendAboutToSystemMenu(this, text, kIdmAboutBox);
    AppendToSystemMenu(this, m_actMonitor->text() + QStringLiteral("\tCtrl+M"), kIdmLineMonitor);
    AppendToSystemMenu(this, m_actHistory->text() + QStringLiteral("\tCtrl+H"), kIdmHistory);
    AppendToSystemMenu(this, m_actChecklist->text() + QStringLiteral("\tCtrl+K"), kIdmChecklist);
    AppendToSystemMenu(this, m_actOverview->text() + QStringLiteral("\tCtrl+Y"), kIdmOverview);
#else
    // No system menu to extend here: the entries are the window's context menu.
    m_menuContext = new QMenu(this);
    m_menuContext->setObjectName(QStringLiteral("contextMenu"));
    m_menuContext->addAction(m_actAbout);
    m_menuContext->addAction(m_actMonitor);
    m_menuContext->addAction(m_actHistory);
    m_menuContext->addAction(m_actChecklist);
    m_menuContext->addAction(m_actOverview);
#endif
}

QWidget* CTestWindow::Control(int id) const
{
    const auto it = m_mapControls.find(id);
    return it == m_mapControls.end() ? nullptr : it->second;
}

QString CTestWindow::ControlName(int id)
{
    return id == kNoControlId ? QStringLiteral("ctlStatic") : QStringLiteral("ctl%1").arg(id);
}

std::string CTestWindow::LabelBytes(int id) const
{
    const auto it = m_mapLabelBytes.find(id);
    return it == m_mapLabelBytes.end() ? std::string() : it->second;
}

QString CTestWindow::AppTitle()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void CTestWindow::ShowLineNotice(const QString& notice)
{
    const QString caption = QString::fromUtf8(kMainWindowTemplate.caption);
    setWindowTitle(notice.isEmpty() ? caption : caption + QStringLiteral("  \u2014  ") + notice);
}

QFont CTestWindow::ScreenFittedFont()
{
    const QFont font = CDialogUnits::DialogFont(kMainWindowTemplate.pointSize);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return font;
    const QSize available = screen->availableGeometry().size() - WindowFrameAllowance();
    return FitDialogFont(font, kMainWindowTemplate.width, kMainWindowTemplate.height, available);
}

bool CTestWindow::DeferDuringWait(std::function<void()> action)
{
    if (!CPaintingWait::Active())
        return false;
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
    return true;
}

void CTestWindow::AskCloseAfterWait()
{
    m_bCloseAsked = true;
    // Posted events run inside waits too: done() posts itself again until a turn
    // outside any wait takes it.
    QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
}

bool CTestWindow::StopWaiting()
{
    const bool stop = m_bCloseAsked || m_bClosed || (m_fnEndAsked && m_fnEndAsked());
    if (stop && !m_bWaitCut) {
        m_bWaitCut = true;
        emit waitCut();
    }
    return stop;
}

void CTestWindow::LeaveTerminal()
{
    // The terminal still waits for a card: the cancel byte ends that, then "END".
    if (m_bWaitCut)
        m_dlg.OnWaitCancel();
    m_dlg.OnClose();
}

bool CTestWindow::EndRun(bool leaveTerminal)
{
    const bool first = !std::exchange(m_bClosed, true);
    if (first && leaveTerminal)
        LeaveTerminal();
    // Stopped after the leave: what it arms (the close's timer) must not fire either.
    for (auto& [id, timer] : m_mapTimers)
        timer->stop();
    return first;
}

void CTestWindow::CloseWithoutLoop()
{
    EndRun(true);
}

void CTestWindow::OnClicked(int id)
{
    if (m_bClosed || DeferDuringWait([this, id] { OnClicked(id); }))
        return;
    if (const ClickHandler handler = ClickRoute(id)) {
        ++m_nHandlerDepth;
        emit clickStarted(id);
        (m_dlg.*handler)();
        emit clickFinished(id);
        if (--m_nHandlerDepth == 0)
            CPaintingWait::EndBusy();
    }
}

void CTestWindow::OnTimer(int id)
{
    if (m_bClosed || DeferDuringWait([this, id] { OnTimer(id); }))
        return;
    ++m_nHandlerDepth;
    {
        // A card wait lasts up to 15 s: a close asked for meanwhile ends it at its next
        // read, so the window looks at the input that comes while it waits.
        const bool card = id == TIMER_IC_WAIT || id == TIMER_MS_WAIT;
        std::optional<CPaintingWait::CSeeInput> see;
        if (card)
            see.emplace();
        m_dlg.HandleTimer(id);
    }
    if (--m_nHandlerDepth == 0)
        CPaintingWait::EndBusy();
}

void CTestWindow::SetTimer(int id, int ms)
{
    QTimer*& timer = m_mapTimers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    timer->start(ms);   // a pending timer restarts with the new delay
}

void CTestWindow::KillTimer(int id)
{
    if (const auto it = m_mapTimers.find(id); it != m_mapTimers.end())
        it->second->stop();
}

void CTestWindow::Sleep(int ms)
{
    // A real blocking wait: the window only paints meanwhile.
    CPaintingWait::Sleep(ms);
}

void CTestWindow::DrainEvents()
{
    ++m_nDrainDepth;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --m_nDrainDepth;
}

bool CTestWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (CPaintingWait::Active() && CPaintingWait::SeesInput() && IsEscapeToThisWindow(watched, event)) {
        // Escape in a card wait: the close it asks for ends the wait, then runs.
        AskCloseAfterWait();
        return true;
    }
    if (CPaintingWait::Active() && IsInputEvent(type)) {
        // Input that reaches a widget during a wait came as a posted event, or in a
        // card wait from the window system: it waits for the next turn.
        QCoreApplication::postEvent(watched, event->clone());
        return true;
    }
    if (type == QEvent::ContextMenu && m_menuContext) {
        // The menu belongs to the whole window. Disabled controls drop the event
        // and the combo boxes take it for themselves, so it is caught here, before
        // any control sees it.
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            m_menuContext->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            event->accept();
            return true;
        }
    }
    if (m_nDrainDepth > 0 &&
        (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride)) {
        // While DrainEvents runs the dialog keys are plain keys for the focused
        // control, and none of our controls does anything with a plain Tab, Enter or
        // Escape: drop them before the focus moves, a button clicks or the run ends.
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this && IsDialogKey(static_cast<QKeyEvent*>(event)->key()))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool CTestWindow::IsEscapeToThisWindow(QObject* watched, QEvent* event) const
{
    if (event->type() != QEvent::KeyPress || m_bClosed || QApplication::activeModalWidget() != this ||
        !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
        return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    return watched == static_cast<QObject*>(windowHandle()) || (widget && widget->window() == this);
}

void CTestWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        emit aboutRequested();
        return;
    }
    QDialog::keyPressEvent(event);
}

#ifdef Q_OS_WIN
bool CTestWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    if (IsSystemCommand(message, kIdmAboutBox)) {
        emit aboutRequested();
        *result = 0;
        return true;
    }
    if (IsSystemCommand(message, kIdmLineMonitor)) {
        emit lineMonitorRequested();
        *result = 0;
        return true;
    }
    if (IsSystemCommand(message, kIdmHistory)) {
        emit historyRequested();
        *result = 0;
        return true;
    }
    if (IsSystemCommand(message, kIdmChecklist)) {
        emit checklistRequested();
        *result = 0;
        return true;
    }
    if (IsSystemCommand(message, kIdmOverview)) {
        emit overviewRequested();
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#endif

void CTestWindow::done(int result)
{
    // Escape and the title bar's close end the run. Do not leave the terminal in
    // test mode: the dialog sends "END" and closes the link when it is open.
    if (CPaintingWait::Active()) {
        AskCloseAfterWait();
        return;
    }
    if (EndRun(true))
        CPaintingWait::EndBusy();
    QDialog::done(result);
}

void CTestWindow::EnableControl(int id, bool enable)
{
    if (QWidget* widget = Control(id))
        widget->setEnabled(enable);
}

void CTestWindow::FocusControl(int id)
{
    if (QWidget* widget = Control(id))
        widget->setFocus(Qt::OtherFocusReason);
}

std::string CTestWindow::PortBoxText()
{
    return SystemBytes(m_cboPort->currentText());
}

void CTestWindow::SetPortItems(const std::vector<std::string>& items)
{
    m_cboPort->clear();
    for (const std::string& item : items)
        m_cboPort->addItem(FromBytes(item));
    m_cboPort->setCurrentIndex(items.empty() ? -1 : 0);
    UpdatePortToolTip();
}

void CTestWindow::UpdatePortToolTip()
{
    // "COM33" alone means little on Linux: show the device behind it.
    const std::string device = m_cboPort->count() ? m_link.PortDevice(PortBoxText()) : std::string();
    m_cboPort->setToolTip(FromBytes(device));
}

void CTestWindow::ShowLabelBytes(int id, const std::string& bytes)
{
    m_mapLabelBytes[id] = bytes;
    static_cast<QLabel*>(Control(id))->setText(FromBytes(bytes));
    emit labelShown(id, bytes);
}

void CTestWindow::SelectPrefix(QComboBox* box, const std::string& text)
{
    // An empty text would match every item; the selection is left alone then, so a
    // baud rate picked before entering test mode survives a rescan.
    if (text.empty())
        return;
    const QString prefix = FromBytes(text);
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
            box->setCurrentIndex(i);
            return;
        }
}

void CTestWindow::RefreshDisplay()
{
    PushBindings(
        m_dlg, [this](int id, const std::string& value) { SelectPrefix(static_cast<QComboBox*>(Control(id)), value); },
        [this](int id, const std::string& value) {
            if (const auto it = m_mapLabelBytes.find(id); it == m_mapLabelBytes.end() || it->second != value)
                ShowLabelBytes(id, value);
        });
}

void CTestWindow::ReadControls()
{
    PullBindings(m_dlg, [this](int id) {
        return IsBoxBinding(id) ? SystemBytes(static_cast<QComboBox*>(Control(id))->currentText()) : LabelBytes(id);
    });
}

void CTestWindow::MessageBox(const std::string& text, Icon icon)
{
    CPaintingWait::EndBusy();   // the box waits for the user, not the line
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical, AppTitle(),
                    FromBytes(text), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
