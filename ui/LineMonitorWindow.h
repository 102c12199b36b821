#pragma once

#include <QMainWindow>

#include <functional>

class CLineTableModel;
class QAction;
class QLabel;
class QTableView;

// The line monitor: every chunk sent and received and every result shown, in one
// time-ordered table. It only watches; closing it hides it and testing goes on.
// It follows the newest row unless the user has scrolled away from the bottom.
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
    QAction* UnitsAction() const { return m_actUnits; }

    // Where today's unit records go: `today` gives the folder, or an empty text when
    // unit records are off. Without it the units entry is off.
    void SetTodayUnits(std::function<QString()> today);

    // The log's state, shown in the status bar.
    void SetLogStatus(const QString& text);
    QString LogStatus() const;

    // Writes every row to `path`; false (with the reason in `error`) when it cannot.
    bool SaveTo(const QString& path, Format format, QString* error = nullptr) const;

public slots:
    void Copy();        // the selected rows, as plain lines
    void Clear();
    void SaveAs();      // asks for a file and a format
    void OpenTodayUnits();   // opens today's folder of unit records

private:
    void OnRowsAboutToBeInserted();
    void OnRowsInserted();

    CLineTableModel& m_model;
    QTableView* m_view = nullptr;
    QLabel* m_lblLog = nullptr;
    QAction* m_actCopy = nullptr;
    QAction* m_actClear = nullptr;
    QAction* m_actSave = nullptr;
    QAction* m_actUnits = nullptr;
    std::function<QString()> m_fnTodayUnits;
    bool m_bFollow = true;
};
