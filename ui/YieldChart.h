#pragma once

#include "YieldBars.h"

#include <QWidget>

#include <vector>

// One small chart of horizontal bars, drawn with QPainter (no Qt Charts: it cannot go
// into the static Windows program): a bar a row, its label left of it, its number at
// its end, its exact figures in its tooltip. Series differ by hatching as well as by
// shade, so they read apart without colour. Sizes follow the font, so it reads at
// any dpi. A click on a bar says which.
class CYieldChart final : public QWidget {
    Q_OBJECT

public:
    explicit CYieldChart(QWidget* parent = nullptr);
    void SetBars(std::vector<CYieldBar> bars);
    const std::vector<CYieldBar>& Bars() const { return m_vecBars; }
    // The bar at a point of the widget, or -1.
    int BarAt(const QPoint& pos) const;
    // The rectangle of bar `index`'s row.
    QRect BarRow(int index) const;
    // The chart as a PNG file; false when it could not be written.
    bool SavePng(const QString& file);
    QSize sizeHint() const override;

signals:
    void barClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int RowHeight() const;
    int LabelWidth() const;

    std::vector<CYieldBar> m_vecBars;
};
