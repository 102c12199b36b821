#pragma once

#include "YieldReader.h"

#include <QMainWindow>

#include <functional>

class CTestWindow;
class CYieldChart;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTreeWidget;

// The site overview: first-pass yield per day and station, attempts per hour, the
// failing steps (a Pareto, the terminal's words on its bars), retests and test time
// per plan, for a range of days, a station, an operator and a plan. A click on a
// failing step's bar lists the attempts that failed there; activating one opens its
// unit's history. It only reads (YieldRead.h, on a thread of its own): a slow or hung
// site never holds it or the test window, and a newer request replaces one still
// running. Escape or Ctrl+W closes it.
class COverviewWindow final : public QMainWindow {
    Q_OBJECT

public:
    enum ERange { Today, Days7, Days30, FromTo };
    // `openHistory` opens a unit's history by its serial number (or label).
    COverviewWindow(CYieldReader::Loader loader, std::function<void(const QString&)> openHistory, QWidget* owner);

    // Reads the figures for the filters as they are set.
    void Refresh();
    // The filters as they are set.
    CYieldFilter Filter() const;
    // Saves the chart of a tab (0 first-pass yield, 1 attempts, 2 failing steps,
    // 4 test time) as PNG.
    bool SaveChartPng(int tab, const QString& file);

    QComboBox* RangeBox() const { return m_cboRange; }
    QDateEdit* FromDate() const { return m_dateFrom; }
    QDateEdit* ToDate() const { return m_dateTo; }
    QLineEdit* StationBox() const { return m_edtStation; }
    QLineEdit* OperatorBox() const { return m_edtOperator; }
    QLineEdit* PlanBox() const { return m_edtPlan; }
    QLabel* Source() const { return m_lblSource; }
    QTabWidget* Tabs() const { return m_tabs; }
    CYieldChart* Chart(EYieldQuery query) const;
    QTreeWidget* Retests() const { return m_treeRetests; }
    QTreeWidget* FailedUnits() const { return m_treeFailed; }
    bool Reading() const { return m_pPanels->Reading() || m_pUnits->Reading(); }

signals:
    // The panels show a read's answer.
    void figuresShown();
    // The units that failed a step are listed.
    void failedUnitsShown();

private:
    QWidget* ChartTab(EYieldQuery query);
    QWidget* FailingStepsTab();
    void BuildFilters(QWidget* parent, class QVBoxLayout* rows);
    void ShowFigures(const CYieldReport& report);
    void ShowFailedUnits(const CYieldReport& report);
    void OnParetoBar(int index);

    std::function<void(const QString&)> m_fnOpenHistory;
    CYieldReader* m_pPanels = nullptr;
    CYieldReader* m_pUnits = nullptr;
    QComboBox* m_cboRange = nullptr;
    QDateEdit* m_dateFrom = nullptr;
    QDateEdit* m_dateTo = nullptr;
    QLineEdit* m_edtStation = nullptr;
    QLineEdit* m_edtOperator = nullptr;
    QLineEdit* m_edtPlan = nullptr;
    QLabel* m_lblSource = nullptr;
    QLabel* m_lblFailed = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::vector<std::pair<EYieldQuery, CYieldChart*>> m_vecCharts;
    QTreeWidget* m_treeRetests = nullptr;
    QTreeWidget* m_treeFailed = nullptr;
    CYieldTable m_tblFailing;   // the Pareto's rows, for its clicks
};

// Lets the test window open the overview (Ctrl+Y, its menu entry): one window, made
// when first asked for, placed beside the test window inside the screen and closed
// with it. A unit activated there opens in the unit history (Ctrl+H's window).
void AttachOverviewWindow(CTestWindow& window, CYieldReader::Loader loader);
COverviewWindow* OverviewWindowOf(const CTestWindow& window);
