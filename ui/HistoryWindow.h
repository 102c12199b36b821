#pragma once

#include "UnitHistory.h"

#include <QMainWindow>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CTestWindow;
class CWindowUnitRecords;
class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QVBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// A serial number's history: the units the store knows of it, newest first, each with
// the steps that did not pass, and above them the unit in hand while it is being
// tested (marked "testing now", with its steps so far). Filters by date range, station
// and operator narrow the list shown. It only reads; closing it (Escape, Ctrl+W) hides it and
// testing goes on. The read blocks (the site database may be slow or away), so it runs
// on a thread of the window's own; the newest request wins, and an older one's answer
// is dropped.
class CHistoryWindow final : public QMainWindow {
    Q_OBJECT

public:
    using Loader = std::function<CUnitHistory(const std::string& serial)>;
    // The unit being tested now, as far as it has come (its steps so far in
    // vecNotPassed, whatever their outcome); nullopt when no session runs.
    using InHand = std::function<std::optional<CHistoryUnit>()>;

    // `owner` is the test window: the history stays usable beside its modal run, and
    // goes with it. `serialOnScreen` gives the serial number the owner shows (empty
    // when none).
    CHistoryWindow(Loader loader, std::function<QString()> serialOnScreen, QWidget* owner);
    // Waits for a read under way to end (bounded by the store's own timeouts); its
    // answer goes nowhere.
    ~CHistoryWindow() override;

    // Shows the history of the serial number on screen; with none, waits for one typed in.
    void ShowSerialOnScreen();
    // Shows the history of `serial` (also put in the serial box).
    void ShowSerial(const QString& serial);
    // True while a read runs or waits to run.
    bool Reading() const { return m_bReading; }
    // Where the unit in hand comes from (none until set).
    void SetUnitInHand(InHand inHand) { m_fnInHand = std::move(inHand); }
    // The unit in hand changed: its row follows; when its session has ended, the
    // history is read again (and once more when the store has the unit).
    void RefreshUnitInHand();
    // A unit has reached the store (after its session ended, from the store's own
    // thread): the history shown is read again, unless another serial is being typed.
    void RereadAfterStore();

    QLineEdit* SerialBox() const { return m_edtSerial; }
    QPushButton* ShowButton() const { return m_btnShow; }
    QPushButton* OnScreenButton() const { return m_btnOnScreen; }
    QTreeWidget* Units() const { return m_treeUnits; }
    QLabel* Source() const { return m_lblSource; }
    QAction* CloseAction() const { return m_actClose; }
    QCheckBox* DatesFilter() const { return m_chkDates; }
    QDateEdit* FromDate() const { return m_dateFrom; }
    QDateEdit* ToDate() const { return m_dateTo; }
    QComboBox* StationFilter() const { return m_cboStation; }
    QComboBox* OperatorFilter() const { return m_cboOperator; }

    // The serial number in the serial label's text ("SERIAL / REVISION"), as the unit
    // records keep it.
    static QString SerialFromLabel(const QString& label);

signals:
    // A read has ended and its answer is on screen (dropped answers do not count).
    void historyShown(const QString& serial);

private:
    // What the reading thread shares with the window: the request it should read next,
    // and the window to answer (cleared when the window goes).
    struct CShared {
        std::mutex mtx;
        std::condition_variable cv;
        Loader fnLoad;
        CHistoryWindow* pWindow = nullptr;
        unsigned long long nWanted = 0;   // the newest request's number
        unsigned long long nTaken = 0;    // the newest one the thread has begun
        std::string strSerial;            // what the newest request asks for
        bool bStop = false;
    };
    static void ReadLoop(std::shared_ptr<CShared> shared);
    void Request();
    void OnRead(unsigned long long request, const QString& serial, const CUnitHistory& history);
    void Show(const QString& serial, const CUnitHistory& history);
    // The serial number's field and its two buttons.
    QLayout* BuildAsk(QWidget* central);
    void BuildUnitsTree(QWidget* central);
    void BuildFilters(QVBoxLayout* row, QWidget* parent);
    // Puts the unit in hand above the list when it is the serial number shown; false when it is not.
    bool AddUnitInHand();
    void ShowFilterChoices(const CUnitHistory& history);
    // Hides the rows the filters leave out, and says how many are shown.
    void ApplyFilters();
    QString ShownSerial() const;

    std::function<QString()> m_fnSerialOnScreen;
    InHand m_fnInHand;
    std::shared_ptr<CShared> m_shared;
    std::thread m_thrRead;
    QLineEdit* m_edtSerial = nullptr;
    QPushButton* m_btnShow = nullptr;
    QPushButton* m_btnOnScreen = nullptr;
    QLabel* m_lblSource = nullptr;
    QTreeWidget* m_treeUnits = nullptr;
    QAction* m_actClose = nullptr;
    QCheckBox* m_chkDates = nullptr;
    QDateEdit* m_dateFrom = nullptr;
    QDateEdit* m_dateTo = nullptr;
    QComboBox* m_cboStation = nullptr;
    QComboBox* m_cboOperator = nullptr;
    QTreeWidgetItem* m_itemInHand = nullptr;   // the "testing now" row, when shown
    QString m_strShown;     // the serial number whose history is shown (or read)
    QString m_strFound;     // what the line above the list says of the read
    bool m_bReading = false;
};

// Lets the test window open the history (Ctrl+H, its menu entry): one window, made
// when first asked for, placed beside the test window inside the screen and closed
// with it. With `units` (the window's unit session), the unit in hand is shown as it is tested, and "On screen"
// keeps the last unit's serial number after END TEST MODE has cleared the labels.
void AttachHistoryWindow(CTestWindow& window, CHistoryWindow::Loader loader, CWindowUnitRecords* units = nullptr);
// The attached window, once it has been opened (nullptr before).
CHistoryWindow* HistoryWindowOf(const CTestWindow& window);
