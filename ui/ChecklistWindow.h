#pragma once

#include "UnitSession.h"

#include <QWidget>

#include <functional>
#include <string>

class CTestWindow;
class CWindowUnitRecords;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

// The unit in hand against its plan, beside the test window: the plan's steps and
// where each stands, the question for an output step waiting for the operator (Yes,
// No, or the keys Y and N while no text field has the focus), the unit's label (a
// barcode scanner types it and Enter) and the operator, and the outcome when the
// session ends. It reads and answers the unit session only: nothing it does reaches
// the line. It has no default button and never takes the focus by itself.
class CChecklistWindow final : public QWidget, private CUnitSessionObserver {
    Q_OBJECT

public:
    // `owner` is the test window: the checklist stays usable beside its modal run and
    // goes with it. `rememberOperator` keeps the operator typed in for the next start.
    CChecklistWindow(CUnitSession& session, std::function<void(const std::string&)> rememberOperator, QWidget* owner);
    ~CChecklistWindow() override;

    // Shows the session as it stands now (otherwise done at the next turn after a change).
    void Refresh();
    // The session is going: the window stops watching and answering it.
    void Detach();
    // Shows it without activating it. Where the platform activates every window it
    // shows all the same (Qt's offscreen platform), the owner gets the activation back.
    void ShowWithoutActivating();

    QLabel* PlanName() const { return m_lblPlan; }
    QLabel* PlanError() const { return m_lblPlanError; }
    QTreeWidget* Steps() const { return m_treeSteps; }
    QLabel* Question() const { return m_lblQuestion; }
    QPushButton* YesButton() const { return m_btnYes; }
    QPushButton* NoButton() const { return m_btnNo; }
    QLineEdit* LabelBox() const { return m_edtLabel; }
    QLabel* LabelCheck() const { return m_lblLabelCheck; }
    QLineEdit* OperatorBox() const { return m_edtOperator; }
    QLabel* Outcome() const { return m_lblOutcome; }
    QLabel* Missing() const { return m_lblMissing; }

    // The texts of a plan step's state, as the list shows them ("waiting for the operator").
    static QString StateText(EPlanStepState state);

protected:
    bool event(QEvent* event) override;

private:
    void CreateSteps(QVBoxLayout* rows);
    void CreateAnswers(QVBoxLayout* rows);
    void CreateFields(QVBoxLayout* rows);
    void OnSessionChanged() override;
    void Answer(bool seen);
    void OnLabelEntered();
    void OnOperatorEdited(const QString& text);
    void ShowSteps();
    void ShowQuestion();
    void ShowLabel();
    void ShowOutcome();

    CUnitSession* m_pSession;   // nullptr once detached
    std::function<void(const std::string&)> m_fnRememberOperator;
    QLabel* m_lblPlan = nullptr;
    QLabel* m_lblPlanError = nullptr;
    QTreeWidget* m_treeSteps = nullptr;
    QLabel* m_lblQuestion = nullptr;
    QPushButton* m_btnYes = nullptr;
    QPushButton* m_btnNo = nullptr;
    QLineEdit* m_edtLabel = nullptr;
    QLabel* m_lblLabelCheck = nullptr;
    QLineEdit* m_edtOperator = nullptr;
    QLabel* m_lblOutcome = nullptr;
    QLabel* m_lblMissing = nullptr;
    std::string m_strShownLabel;     // the session's label as last shown in the box
    bool m_bRefreshPosted = false;   // a refresh waits for the next turn
    bool m_bGiveBack = false;        // just shown without activation: an activation now is the platform's
};

// The setting that keeps the checklist closed at start-up ("off").
inline constexpr const char* kChecklistSetting = "DORVA4_CHECKLIST";

// Lets the test window open the checklist (Ctrl+K, its menu entry): one window, made
// when first asked for, placed beside the test window inside the screen, and closed
// with the test window. `openWithWindow`: it also opens when the test window first
// shows, without being activated (the test window keeps its focus). It reads and
// answers `units`' session.
void AttachChecklistWindow(CTestWindow& window, CWindowUnitRecords& units,
                           std::function<void(const std::string&)> rememberOperator, bool openWithWindow);
// The attached window, once it has been opened (nullptr before).
CChecklistWindow* ChecklistWindowOf(const CTestWindow& window);
