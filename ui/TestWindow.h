#pragma once

#include "DORVA4_TestDlg.h"
#include "DialogServices.h"
#include "DialogUnits.h"
#include "SerialLink.h"

#include <QDialog>
#include <QFont>
#include <QIcon>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QRect;
struct CControlRow;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

// The main test window: the controls of the layout table, the bindings between
// the dialog's texts and its labels and boxes, the routing of clicks and timers
// to CDORVA4_TestDlg, and the window services the test logic runs on.
//
// Labels show the terminal's bytes as TerminalText decodes them (DORVA4_TEXT_ENCODING,
// else the system's 8-bit code page). Each label keeps the bytes last pushed to it,
// so reading the controls back returns exactly them.
class CTestWindow final : public QDialog, public DialogServices {
    Q_OBJECT

public:
    // Builds and initialises the window (baud rates, icon, port scan; a message box
    // may show before the window does). Run it with exec().
    CTestWindow(SerialLink& link, std::string entryCode, QWidget* parent = nullptr);
    ~CTestWindow() override;

    CDORVA4_TestDlg& Dialog() { return m_dlg; }
    const CDialogUnits& Units() const { return m_units; }

    // The control with this id (nullptr for an unknown id); its objectName is
    // ControlName(id).
    QWidget* Control(int id) const;
    static QString ControlName(int id);
    // The bytes a label shows.
    std::string LabelBytes(int id) const;
    // The About entry ("DORVA4_Test 정보(&A)...").
    QAction* AboutAction() const { return m_actAbout; }
    // The line monitor entry (Ctrl+M).
    QAction* LineMonitorAction() const { return m_actMonitor; }
    // The unit history entry (Ctrl+H).
    QAction* HistoryAction() const { return m_actHistory; }
    // The checklist entry (Ctrl+K).
    QAction* ChecklistAction() const { return m_actChecklist; }
    // The site overview entry (Ctrl+Y).
    QAction* OverviewAction() const { return m_actOverview; }
    QMenu* ContextMenu() const { return m_menuContext; }

    // Title of the program's message boxes: the executable's name without extension.
    static QString AppTitle();
    // A notice the user must see without a message box in the middle of a test
    // step ("COM33 (/dev/ttyUSB0) was disconnected"): it follows the caption in the
    // title bar, so the controls stay as they are. Empty: the caption alone.
    void ShowLineNotice(const QString& notice);

    // DialogServices.
    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void Sleep(int ms) override;
    void DrainEvents() override;
    void EnableControl(int id, bool enable) override;
    void FocusControl(int id) override;
    std::string PortBoxText() override;
    void SetPortItems(const std::vector<std::string>& items) override;
    void RefreshDisplay() override;
    void ReadControls() override;
    void MessageBox(const std::string& text, Icon icon) override;
    // True once a close was asked for (Escape, the title bar, or `SetEndAsked`'s
    // check): a card wait ends there, and the close follows at the next turn.
    bool StopWaiting() override;

    // Another way the program is asked to end (a signal): checked by StopWaiting.
    void SetEndAsked(std::function<bool()> asked) { m_fnEndAsked = std::move(asked); }
    // The program is ending without its event loop (the display went away): leave
    // the terminal as a close would, without painting or any other turn of the loop.
    void CloseWithoutLoop();

signals:
    // The About entry or F1: the application opens its About box.
    void aboutRequested();
    // The line monitor entry or Ctrl+M.
    void lineMonitorRequested();
    // The unit history entry or Ctrl+H.
    void historyRequested();
    // The checklist entry or Ctrl+K.
    void checklistRequested();
    // The site overview entry or Ctrl+Y.
    void overviewRequested();
    // A label now shows these bytes (emitted only when its text changes).
    void labelShown(int id, const std::string& bytes);
    // A button's handler is about to run / has returned (a click can run inside
    // another handler's wait, so these nest).
    void clickStarted(int id);
    void clickFinished(int id);
    // A close or a signal cut a card wait short: its verdict is no verdict.
    void waitCut();

public slots:
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void CreateControls();
    QWidget* CreateButton(const CControlRow& row, const QString& text, const QRect& rect);
    QWidget* CreateLabel(const CControlRow& row, const QString& text, const QRect& rect);
    QWidget* CreateComboList(const QRect& rect);
    void InitDialog();
    void AddAboutEntry();
    void OnClicked(int id);
    void OnTimer(int id);
    // A handler asked to run while a wait runs (it came as a posted event, which the
    // wait's paint pump delivers on some systems): it runs at the next turn instead.
    bool DeferDuringWait(std::function<void()> action);
    // Escape, the key that closes this window, pressed while it has the focus.
    bool IsEscapeToThisWindow(QObject* watched, QEvent* event) const;
    // A close was asked for inside a wait: it runs at the next turn.
    void AskCloseAfterWait();
    // Says "leave" to the terminal: the cancel byte first when the close cut a card wait short.
    void LeaveTerminal();
    // The run ends (a close, the program's end, the window's destruction): no handler
    // runs after it and no timer fires; the first time, `leaveTerminal` leaves the
    // terminal as a close does. True the first time.
    bool EndRun(bool leaveTerminal);
    static QFont ScreenFittedFont();
    void ShowLabelBytes(int id, const std::string& bytes);
    static void SelectPrefix(QComboBox* box, const std::string& text);
    void UpdatePortToolTip();

    SerialLink& m_link;
    CDORVA4_TestDlg m_dlg;
    QFont m_fntDialog;   // the template's font, smaller when the window would not fit the screen
    CDialogUnits m_units;
    QIcon m_icoWindow;
    std::map<int, QWidget*> m_mapControls;
    std::map<int, std::string> m_mapLabelBytes;
    std::map<int, QTimer*> m_mapTimers;
    QComboBox* m_cboPort = nullptr;
    QComboBox* m_cboBaud = nullptr;
    QMenu* m_menuContext = nullptr;
    QAction* m_actAbout = nullptr;
    QAction* m_actMonitor = nullptr;
    QAction* m_actHistory = nullptr;
    QAction* m_actChecklist = nullptr;
    QAction* m_actOverview = nullptr;
    int m_nDrainDepth = 0;    // > 0 while DrainEvents runs
    int m_nHandlerDepth = 0;  // > 0 while a click or timer handler runs
    bool m_bClosed = false;   // the run has ended: no more handlers
    bool m_bCloseAsked = false;   // a close waits for the current wait to end
    bool m_bWaitCut = false;      // StopWaiting ended a card wait
    std::function<bool()> m_fnEndAsked;
};
