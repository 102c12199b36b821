/*
 * Shows a unit session's plan, question, label, operator and outcome in a window, and passes the
 * operator's entries back to that session. A session notification posts one event, the event runs
 * Refresh, and Refresh reads the session anew into the widgets. Entries go straight to the
 * session. All these paths share the session pointer, which turns null in Detach, and that must
 * happen while the session still exists. The free functions at the end create the window on demand
 * as a child of the test window and find it again there.
 */
#include "ChecklistWindow.h"

#include "DialogTemplate.h"
#include "ScreenFit.h"
#include "TerminalQText.h"
#include "TestWindow.h"
#include "UnitSteps.h"
#include "WindowUnitRecords.h"

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

namespace {

// kColumns stays last: its value is the number of columns given to the tree.
enum EColumn { kStep, kState, kShown, kColumns };

const QEvent::Type kRefreshEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The colours of outcomes, as a bench reads them at a glance.
const QColor kGood(0x1b, 0x7f, 0x2a);
const QColor kBad(0xb3, 0x1b, 0x1b);
const QColor kWaiting(0xb8, 0x6e, 0x00);

// A step as the test window's button names it ("LED ALL OFF"), else its own name.
QString StepCaption(const std::string& name)
{
    // Two lookups: the step's name gives a button id, and the control table gives that button's
    // text. If either finds nothing, the bare name is shown.
    if (const CUnitStepInfo* info = FindUnitStep(name))
        for (const CControlRow& row : kMainWindowControls)
            if (row.id == info->button)
                return QString::fromUtf8(row.text);
    return QString::fromStdString(name);
}

// An invalid colour, returned for NotYet, means the list's own text colour; ShowSteps tests for
// it. The switch has no default, so a compiler can warn when a new state is not given a colour.
QColor StateColour(EPlanStepState state)
{
    switch (state) {
    case EPlanStepState::Pass:
    case EPlanStepState::Sent: return kGood;
    case EPlanStepState::Fail:
    case EPlanStepState::Timeout:
    case EPlanStepState::Error:
    case EPlanStepState::Aborted: return kBad;
    case EPlanStepState::AwaitingOperator:
    case EPlanStepState::Unconfirmed:
    case EPlanStepState::Running: return kWaiting;
    case EPlanStepState::NotYet: break;
    }
    return {};
}

// Unlike StateColour it falls back to red, so an outcome added later does not look like a pass
// until it gets its own case.
QColor OutcomeColour(EUnitOutcome outcome)
{
    switch (outcome) {
    case EUnitOutcome::Pass: return kGood;
    case EUnitOutcome::Incomplete: return kWaiting;
    default: return kBad;
    }
}

// Plain text is forced because Qt would otherwise guess the format, and render a text that looks
// like markup instead of showing its characters. The parent owns the label.
QLabel* PlainLabel(QWidget* parent, const char* name, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

// What a step's row says beside its state: what its label showed, why it did not
// pass, and how many attempts it took when more than one.
QString ShownText(const CPlanStepStatus& status)
{
    // Empty parts are left out, so no stray separator appears: no value, the reason "no reply" and
    // 3 attempts give "no reply; 3 attempts".
    QStringList parts;
    if (!status.strValue.empty())
        parts << TerminalQString(status.strValue);
    if (!status.strWhy.empty())
        parts << SystemQString(status.strWhy);
    if (status.nAttempts > 1)
        parts << QStringLiteral("%1 attempts").arg(status.nAttempts);
    return parts.join(QStringLiteral("; "));
}

}  // namespace

CChecklistWindow::CChecklistWindow(CUnitSession& session, std::function<void(const std::string&)> rememberOperator,
                                   QWidget* owner)
    : QWidget(owner, Qt::Window), m_pSession(&session), m_fnRememberOperator(std::move(rememberOperator))
{
    setObjectName(QStringLiteral("checklistWindow"));
    setWindowTitle(QStringLiteral("Checklist"));
    setAttribute(Qt::WA_DeleteOnClose, false);   // closing only hides
    // Opened beside the test window, it must not take the focus from it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* rows = new QVBoxLayout(this);
    // The order of these calls sets the rows from top to bottom, and the order of creation, which
    // Qt takes as the tab order: list, Yes, No, label, operator.
    CreateSteps(rows);
    CreateAnswers(rows);
    CreateFields(rows);
    m_lblOutcome = PlainLabel(this, "checklistOutcome", false);
    m_lblOutcome->setAlignment(Qt::AlignCenter);
    QFont large = font();
    large.setBold(true);
    large.setPointSizeF(font().pointSizeF() * 2.2);
    m_lblOutcome->setFont(large);
    rows->addWidget(m_lblOutcome);
    m_lblMissing = PlainLabel(this, "checklistMissing", true);
    m_lblMissing->setAlignment(Qt::AlignCenter);
    rows->addWidget(m_lblMissing);

    auto* close = new QAction(QStringLiteral("Close"), this);
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
    // Comes after the widgets, since a refresh writes to them. From here the session refers to
    // this window until Detach.
    m_pSession->AddObserver(*this);
    resize(60 * fontMetrics().horizontalAdvance(QLatin1Char('0')), 34 * (fontMetrics().height() + 4));
    Refresh();
}

void CChecklistWindow::CreateSteps(QVBoxLayout* rows)
{
    m_lblPlan = PlainLabel(this, "checklistPlan", true);
    QFont bold = font();
    bold.setBold(true);
    m_lblPlan->setFont(bold);
    rows->addWidget(m_lblPlan);
    m_lblPlanError = PlainLabel(this, "checklistPlanError", true);
    m_lblPlanError->setStyleSheet(QStringLiteral("color: %1;").arg(kBad.name()));
    m_lblPlanError->hide();
    rows->addWidget(m_lblPlanError);

    m_treeSteps = new QTreeWidget(this);
    m_treeSteps->setObjectName(QStringLiteral("checklistSteps"));
    m_treeSteps->setColumnCount(kColumns);
    m_treeSteps->setHeaderLabels({QStringLiteral("Step"), QStringLiteral("State"), QStringLiteral("Shown")});
    m_treeSteps->setRootIsDecorated(false);
    m_treeSteps->setSelectionMode(QAbstractItemView::NoSelection);
    m_treeSteps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Beside the test window on a small screen it may be narrow: the step and its
    // state first, what it showed after them (scrolled to, or in its tooltip).
    m_treeSteps->header()->setSectionResizeMode(kStep, QHeaderView::ResizeToContents);
    m_treeSteps->header()->setSectionResizeMode(kState, QHeaderView::ResizeToContents);
    m_treeSteps->header()->setStretchLastSection(true);
    rows->addWidget(m_treeSteps, 1);
}

void CChecklistWindow::CreateAnswers(QVBoxLayout* rows)
{
    m_lblQuestion = PlainLabel(this, "checklistQuestion", true);
    rows->addWidget(m_lblQuestion);
    auto* answers = new QHBoxLayout;
    m_btnYes = new QPushButton(QStringLiteral("Yes"), this);
    m_btnNo = new QPushButton(QStringLiteral("No"), this);
    for (auto [button, name, key] : {std::tuple{m_btnYes, "Yes", Qt::Key_Y}, std::tuple{m_btnNo, "No", Qt::Key_N}}) {
        button->setObjectName(QStringLiteral("checklist%1").arg(QLatin1String(name)));
        button->setAccessibleName(QLatin1String(name));
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setToolTip(QStringLiteral("%1 (%2)").arg(QLatin1String(name), QKeySequence(key).toString()));
        answers->addWidget(button);
        // Y and N while the checklist has the focus; a text field takes them as text.
        auto* action = new QAction(QLatin1String(name), this);
        action->setShortcut(QKeySequence(key));
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        const bool seen = key == Qt::Key_Y;
        connect(action, &QAction::triggered, this, [this, seen] { Answer(seen); });
        connect(button, &QPushButton::clicked, this, [this, seen] { Answer(seen); });
    }
    answers->addStretch(1);
    rows->addLayout(answers);
}

void CChecklistWindow::CreateFields(QVBoxLayout* rows)
{
    auto* fields = new QFormLayout;
    m_edtLabel = new QLineEdit(this);
    m_edtLabel->setObjectName(QStringLiteral("checklistLabel"));
    m_edtLabel->setAccessibleName(QStringLiteral("Label"));
    m_edtLabel->setPlaceholderText(QStringLiteral("Scan the serial label (Enter)"));
    fields->addRow(QStringLiteral("&Label:"), m_edtLabel);
    m_lblLabelCheck = PlainLabel(this, "checklistLabelCheck", true);
    fields->addRow(QString(), m_lblLabelCheck);
    m_edtOperator = new QLineEdit(this);
    m_edtOperator->setObjectName(QStringLiteral("checklistOperator"));
    m_edtOperator->setAccessibleName(QStringLiteral("Operator"));
    // A named operator is filled in as text to edit; otherwise what the session reports is only a
    // placeholder, which text() does not return.
    if (m_pSession->OperatorNamed())
        m_edtOperator->setText(SystemQString(m_pSession->Operator()));
    else
        m_edtOperator->setPlaceholderText(SystemQString(m_pSession->Operator()));
    fields->addRow(QStringLiteral("&Operator:"), m_edtOperator);
    rows->addLayout(fields);
    // editingFinished comes on Enter and also when the box loses the focus, so a label typed
    // without Enter counts too.
    connect(m_edtLabel, &QLineEdit::editingFinished, this, &CChecklistWindow::OnLabelEntered);
    connect(m_edtOperator, &QLineEdit::textEdited, this, &CChecklistWindow::OnOperatorEdited);
    // The session follows each keystroke, but the callback waits for a finished entry so that it
    // is not run for every letter.
    connect(m_edtOperator, &QLineEdit::editingFinished, this, [this] {
        if (m_fnRememberOperator)
            m_fnRememberOperator(SystemBytes(m_edtOperator->text().trimmed()));
    });
}

CChecklistWindow::~CChecklistWindow()
{
    Detach();
}

// May be called more than once; the destructor relies on that. Afterwards the widgets keep their
// last contents, and refreshes and entries stop at their null checks.
void CChecklistWindow::Detach()
{
    if (m_pSession)
        m_pSession->RemoveObserver(*this);
    m_pSession = nullptr;
}

// Capitals mark the states that StateColour shows as good or bad; the others are lower case.
QString CChecklistWindow::StateText(EPlanStepState state)
{
    switch (state) {
    case EPlanStepState::NotYet: return QStringLiteral("not yet");
    case EPlanStepState::Running: return QStringLiteral("running");
    case EPlanStepState::AwaitingOperator: return QStringLiteral("waiting for the operator");
    case EPlanStepState::Unconfirmed: return QStringLiteral("not confirmed");
    case EPlanStepState::Sent: return QStringLiteral("SENT");
    case EPlanStepState::Pass: return QStringLiteral("PASS");
    case EPlanStepState::Fail: return QStringLiteral("FAIL");
    case EPlanStepState::Timeout: return QStringLiteral("TIMEOUT");
    case EPlanStepState::Error: return QStringLiteral("ERROR");
    case EPlanStepState::Aborted: return QStringLiteral("ABORTED");
    }
    return {};
}

void CChecklistWindow::OnSessionChanged()
{
    // Told inside the test window's steps, maybe in one of their waits: only note it.
    // The refresh is a posted event of the paints' low priority, so it runs after the
    // test window has painted what it shows (also inside a wait, where posted events
    // run and input does not).
    if (m_bRefreshPosted)
        return;
    // Merges a burst: five changes before the event runs cause one refresh, which reads the latest
    // state.
    m_bRefreshPosted = true;
    QCoreApplication::postEvent(this, new QEvent(kRefreshEvent), Qt::LowEventPriority);
}

bool CChecklistWindow::event(QEvent* event)
{
    if (event->type() == kRefreshEvent) {
        Refresh();
        return true;
    }
    // Catches an activation that the platform gave on its own after ShowWithoutActivating. The
    // flag is cleared first, so the activation is handed back once and a later click can keep it.
    if (event->type() == QEvent::WindowActivate && m_bGiveBack && parentWidget()) {
        m_bGiveBack = false;
        parentWidget()->activateWindow();
    }
    return QWidget::event(event);
}

void CChecklistWindow::ShowWithoutActivating()
{
    // A user's click can activate it only later than this.
    m_bGiveBack = true;
    // Ends the give-back after half a second. With this window as the timer's context, the handler
    // does not run once the window is destroyed.
    QTimer::singleShot(500, this, [this] { m_bGiveBack = false; });
    // Comes after the flag is set, because the platform may activate the window during this call.
    show();
}

void CChecklistWindow::Refresh()
{
    // Cleared before reading, so a change announced while the widgets are being filled posts
    // another refresh instead of being lost.
    m_bRefreshPosted = false;
    // A refresh posted before Detach can still arrive after it.
    if (!m_pSession)
        return;
    const CTestPlan& plan = m_pSession->Plan();
    m_lblPlan->setText(QStringLiteral("Plan: %1").arg(QString::fromStdString(plan.strName)));
    m_lblPlanError->setText(SystemQString(plan.strLoadError));
    m_lblPlanError->setVisible(!plan.strLoadError.empty());
    ShowSteps();
    ShowQuestion();
    ShowLabel();
    ShowOutcome();
}

void CChecklistWindow::ShowSteps()
{
    const std::vector<CPlanStepStatus> steps = m_pSession->PlanStatus();
    // Rows are reused by position rather than rebuilt, which avoids disturbing the list's scroll
    // position. Going from 5 steps to 3 removes row 4, then row 3; takeTopLevelItem gives up
    // ownership, hence the delete.
    while (m_treeSteps->topLevelItemCount() > static_cast<int>(steps.size()))
        delete m_treeSteps->takeTopLevelItem(m_treeSteps->topLevelItemCount() - 1);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        QTreeWidgetItem* item = m_treeSteps->topLevelItem(static_cast<int>(i));
        if (!item)
            item = new QTreeWidgetItem(m_treeSteps);
        const CPlanStepStatus& step = steps[i];
        const QString shown = ShownText(step);
        item->setText(kStep, StepCaption(step.strName));
        item->setToolTip(kStep, QString::fromStdString(step.strName));
        item->setText(kState, StateText(step.state));
        // The empty brush matters for a reused row: it removes the colour left by an earlier
        // state.
        item->setForeground(kState, StateColour(step.state).isValid() ? QBrush(StateColour(step.state)) : QBrush());
        item->setText(kShown, shown);
        item->setToolTip(kShown, shown);
    }
}

void CChecklistWindow::ShowQuestion()
{
    const std::optional<CConfirmQuestion> question = m_pSession->Question();
    m_lblQuestion->setText(question ? QStringLiteral("%1: %2").arg(StepCaption(question->strStep),
                                                                 QString::fromUtf8(question->strQuestion))
                                    : QStringLiteral("Nothing to answer now."));
    // A button with the focus hands it to the list, never to a text field, where
    // the next Y or N would become text.
    if (!question && (m_btnYes->hasFocus() || m_btnNo->hasFocus()))
        m_treeSteps->setFocus(Qt::OtherFocusReason);
    // Done after the focus has moved: Qt passes the focus of a widget being disabled to the next
    // one in the tab order, which after No is the label box.
    m_btnYes->setEnabled(question.has_value());
    m_btnNo->setEnabled(question.has_value());
}

// Compares with the label last shown, not with the text in the box, so a refresh during typing
// does not overwrite an unfinished entry.
void CChecklistWindow::ShowLabel()
{
    // The session clears the label when it ends, and a station's scan may set it:
    // the box follows the session's label whenever that changes.
    if (m_pSession->Label() != m_strShownLabel) {
        m_strShownLabel = m_pSession->Label();
        m_edtLabel->setText(SystemQString(m_strShownLabel));
    }
    const std::string serial = m_pSession->HasUnit() ? m_pSession->Record().terminal.strSerial : std::string();
    QString check;
    // Both must be known to differ: label 123 with serial 124 is marked red, but label 123 with no
    // serial only gets the notice that the check is still to come.
    const bool differs = !m_strShownLabel.empty() && !serial.empty() && serial != m_strShownLabel;
    if (differs)
        check = QStringLiteral("The label is not the terminal's serial number (%1).").arg(TerminalQString(serial));
    else if (!m_strShownLabel.empty() && !serial.empty())
        check = QStringLiteral("The label is the terminal's serial number.");
    else if (!m_strShownLabel.empty())
        check = QStringLiteral("Checked against the terminal's serial number when it is read.");
    m_lblLabelCheck->setText(check);
    m_lblLabelCheck->setStyleSheet(differs ? QStringLiteral("color: %1;").arg(kBad.name()) : QString());
}

// Three cases: an active session shows "Testing" without a colour, an inactive one with a unit
// shows its verdict, and with neither the line is blank.
void CChecklistWindow::ShowOutcome()
{
    QString outcome, missing;
    QColor colour;
    if (m_pSession->Active()) {
        outcome = QStringLiteral("Testing");
    } else if (m_pSession->HasUnit()) {
        const CPlanVerdict verdict = m_pSession->Verdict();
        outcome = QString::fromLatin1(UnitOutcomeName(verdict.outcome));
        missing = SystemQString(verdict.MissingText());
        colour = OutcomeColour(verdict.outcome);
    }
    m_lblOutcome->setText(outcome);
    m_lblOutcome->setStyleSheet(colour.isValid()
                                    ? QStringLiteral("color: white; background: %1; padding: 6px;").arg(colour.name())
                                    : QString());
    m_lblMissing->setText(missing);
    m_lblMissing->setVisible(!missing.isEmpty());
}

// Shared by the buttons and the keys. The key actions stay enabled when the buttons are not, so
// calls without a question do arrive.
void CChecklistWindow::Answer(bool seen)
{
    // The session ignores an answer when nothing is asked (a key pressed twice).
    if (m_pSession)
        m_pSession->Confirm(seen);
}

void CChecklistWindow::OnLabelEntered()
{
    const std::string label = SystemBytes(m_edtLabel->text().trimmed());
    // Also catches the repeat when the box loses the focus after Enter has already delivered the
    // same label.
    if (!m_pSession || label == m_pSession->Label())
        return;
    // Noted before SetLabel, so the refresh that may follow sees no difference and leaves the box
    // alone. Should the session hold another label, the refresh puts that one in the box.
    m_strShownLabel = label;
    m_pSession->SetLabel(label);
}

void CChecklistWindow::OnOperatorEdited(const QString& text)
{
    if (m_pSession)
        m_pSession->SetOperator(SystemBytes(text.trimmed()));
}

namespace {

// Opens the checklist, made and placed beside the test window the first time.
void OpenChecklist(CTestWindow& window, CWindowUnitRecords& units,
                   const std::function<void(const std::string&)>& rememberOperator, bool activate)
{
    CChecklistWindow* checklist = ChecklistWindowOf(window);
    if (!checklist) {
        checklist = new CChecklistWindow(units.Session(), rememberOperator, &window);
        // The session goes before the test window does.
        QObject::connect(&units, &CWindowUnitRecords::sessionClosing, checklist, &CChecklistWindow::Detach);
        // Its size grows with the font: keep it on a small screen, and off the test window.
        if (const QScreen* screen = window.screen()) {
            // The least size is counted in font lines: at 16 pixels a line it is 160 by 256, or
            // more where the layout's own minimum is larger.
            const int line = checklist->fontMetrics().height();
            const QSize least = checklist->minimumSizeHint().expandedTo(QSize(10 * line, 16 * line));
            checklist->setGeometry(
                PlaceBeside(checklist->size(), least, window.frameGeometry(), screen->availableGeometry()));
        }
    }
    if (!activate) {
        checklist->ShowWithoutActivating();
        return;
    }
    checklist->show();
    checklist->raise();
    checklist->activateWindow();
}

// Opens the checklist once the test window first shows, without activating it: the
// test window is placed by then, and keeps the focus it starts with.
class COpenWithWindow final : public QObject {
public:
    COpenWithWindow(CTestWindow& window, std::function<void()> open)
        : QObject(&window), m_wndTest(window), m_fnOpen(std::move(open))
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_wndTest && event->type() == QEvent::Show) {
            // Removed at the first show, so hiding and showing the test window again does not open
            // the checklist once more.
            m_wndTest.removeEventFilter(this);
            // Queued, so the checklist opens after the Show event has been handled. If this object
            // is destroyed first, the call is dropped.
            QMetaObject::invokeMethod(this, [this] {
                m_fnOpen();
                deleteLater();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    CTestWindow& m_wndTest;
    std::function<void()> m_fnOpen;
};

}  // namespace

// Both handlers keep references to the window and to units, so units must exist whenever the
// checklist can be asked for. With openWithWindow, call this before the test window is first
// shown: the filter waits for the next Show event and does not notice one already past.
void AttachChecklistWindow(CTestWindow& window, CWindowUnitRecords& units,
                           std::function<void(const std::string&)> rememberOperator, bool openWithWindow)
{
    QObject::connect(&window, &CTestWindow::checklistRequested, &window,
                     [&window, &units, rememberOperator] { OpenChecklist(window, units, rememberOperator, true); });
    if (openWithWindow)
        new COpenWithWindow(window, [&window, &units, rememberOperator] {
            OpenChecklist(window, units, rememberOperator, false);
        });
}

CChecklistWindow* ChecklistWindowOf(const CTestWindow& window)
{
    // Searched by type among the direct children, so no pointer has to be kept or cleared. A
    // closed checklist is only hidden and is found too.
    return window.findChild<CChecklistWindow*>(QString(), Qt::FindDirectChildrenOnly);
}
