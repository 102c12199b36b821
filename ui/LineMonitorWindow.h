#pragma once

#include <QDateTime>
#include <QMainWindow>

#include <functional>

class CLineTableModel;
class QAction;
class QLabel;
class QTableView;

// The line monitor: every chunk sent and received and every result shown, in one
// time-ordered table. It only watches; closing it (Escape, Ctrl+W) hides it and
// testing goes on. It follows the newest row unless the user has scrolled away from
// the bottom; then the rows in view stay put, also while the oldest rows go.
class CLineMonitorWindow final : public QMainWindow {
    Q_OBJECT

public:
    enum class Format { Csv, PlainText };

    // `owner` is the main window: the monitor stays usable while the owner's modal
    // run goes on.
    CLineMonitorWindow(CLineTableModel& model, QWidget* owner);

    QTableView* View() const { return m_view; }
    QAction* CopyAction() const { return m_actCopy; }
    QAction* ClearAction() const { return m_actClear; }
    QAction* SaveAction() const { return m_actSave; }
    QAction* CloseAction() const { return m_actClose; }
    QAction* UnitsAction() const { return m_actUnits; }

    // Where today's unit records go: `today` gives the day's folder of records
    // (units/YYYY-MM-DD below the folder of the day's CSV), or an empty text when
    // unit records are off. Without it the units entry is off. The entry opens the
    // folder of the day's CSV, which holds the records too.
    void SetTodayUnits(std::function<QString()> today);

    // The log's state, shown in the status bar.
    void SetLogStatus(const QString& text);
    QString LogStatus() const;
    // The site database's state, in one line at the status bar's end ("3 unit(s)
    // waiting for the site: <last reason>"); empty hides it.
    void SetSiteStatus(const QString& text);
    QString SiteStatus() const;
    // A passing message in the status bar (e.g. a unit record that was not written).
    void ShowStatus(const QString& text);
    QString StatusMessage() const;

    // Writes every row to `path`; false (with the reason in `error`) when it cannot.
    // CSV for spreadsheets on any system: UTF-8 with a byte-order mark, CRLF line
    // ends, a header row. Both formats give each row its date and time.
    bool SaveTo(const QString& path, Format format, QString* error = nullptr) const;
    // The name Save as offers: "line-2026-12-15-120304.csv".
    static QString SuggestedFileName(const QDateTime& when);
    // Where Save as starts: the user's documents folder (else the home folder).
    static QString SaveFolder();

public slots:
    void Copy();        // the selected rows, as plain lines
    void Clear();
    void SaveAs();      // asks for a file and a format
    void OpenTodayUnits();   // opens the folder of today's units (the day's CSV and records)
    static QString UnitsFolder(const QString& dayRecords);

private:
    void CreateTable();
    void CreateActions();
    void CreateStatusBar();
    void OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void OnRowsAboutToBeInserted();
    void OnRowsInserted();

    CLineTableModel& m_model;
    QTableView* m_view = nullptr;
    QLabel* m_lblLog = nullptr;
    QLabel* m_lblSite = nullptr;
    QAction* m_actCopy = nullptr;
    QAction* m_actClear = nullptr;
    QAction* m_actSave = nullptr;
    QAction* m_actClose = nullptr;
    QAction* m_actUnits = nullptr;
    std::function<QString()> m_fnTodayUnits;
    bool m_bFollow = true;
    // Rows dropped from the top in the change under way, and the scroll position
    // before: the rows in view are moved back under the reader afterwards.
    int m_nDropped = 0;
    int m_nScrollBeforeDrop = 0;
};
