#pragma once

#include "UnitHistory.h"

#include <QMainWindow>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CTestWindow;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// A serial number's history: the units the store knows of it, newest first, each with
// the steps that did not pass. It only reads; closing it (Escape, Ctrl+W) hides it and
// testing goes on. The read blocks (the site database may be slow or away), so it runs
// on a thread of the window's own; the newest request wins, and an older one's answer
// is dropped.
class CHistoryWindow final : public QMainWindow {
    Q_OBJECT

public:
    using Loader = std::function<CUnitHistory(const std::string& serial)>;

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

    QLineEdit* SerialBox() const { return m_edtSerial; }
    QPushButton* ShowButton() const { return m_btnShow; }
    QPushButton* OnScreenButton() const { return m_btnOnScreen; }
    QTreeWidget* Units() const { return m_treeUnits; }
    QLabel* Source() const { return m_lblSource; }
    QAction* CloseAction() const { return m_actClose; }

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

    std::function<QString()> m_fnSerialOnScreen;
    std::shared_ptr<CShared> m_shared;
    std::thread m_thrRead;
    QLineEdit* m_edtSerial = nullptr;
    QPushButton* m_btnShow = nullptr;
    QPushButton* m_btnOnScreen = nullptr;
    QLabel* m_lblSource = nullptr;
    QTreeWidget* m_treeUnits = nullptr;
    QAction* m_actClose = nullptr;
    bool m_bReading = false;
};

// Lets the test window open the history (Ctrl+H, its menu entry): one window, made
// when first asked for, placed over the test window and closed with it.
void AttachHistoryWindow(CTestWindow& window, CHistoryWindow::Loader loader);
// The attached window, once it has been opened (nullptr before).
CHistoryWindow* HistoryWindowOf(const CTestWindow& window);
