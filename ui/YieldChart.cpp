/*
 * Draws a list of values as rows of horizontal bars scaled to the largest one, and maps mouse
 * positions back to bar indexes for tooltips and clicks. Painting and hit testing both take their
 * rows from BarRow, so what is drawn and what is hit stay in step. Sizes are worked out from the
 * font at each call; SetBars replaces the data and asks for a new layout and repaint.
 */
#include "YieldChart.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace {

// A shade and a hatch a series: grey print and colour-blind eyes tell them apart.
struct CLook {
    QColor colour;
    Qt::BrushStyle hatch;
};
const CLook kLooks[kYieldSeriesLooks] = {{QColor(0x4a, 0x7b, 0xb7), Qt::SolidPattern},
                                          {QColor(0xf2, 0xb3, 0x6b), Qt::BDiagPattern},
                                          {QColor(0x9b, 0xd0, 0x8a), Qt::Dense5Pattern},
                                          {QColor(0xd9, 0x8c, 0xb3), Qt::FDiagPattern}};

}  // namespace

CYieldChart::CYieldChart(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(false);
    // Qt no longer clears the background, so paintEvent must fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void CYieldChart::SetBars(std::vector<CYieldBar> bars)
{
    m_vecBars = std::move(bars);
    updateGeometry();
    // Rows don't shrink to fit, so a lower widget would cut off the last ones.
    setMinimumHeight(sizeHint().height());
    update();
}

int CYieldChart::RowHeight() const
{
    return fontMetrics().height() * 3 / 2;
}

int CYieldChart::LabelWidth() const
{
    int widest = 0;
    for (const CYieldBar& bar : m_vecBars)
        widest = std::max(widest, fontMetrics().horizontalAdvance(bar.strLabel));
    // The cap keeps long labels from crowding out the bars: a widget 500 wide gives them at most
    // 200, and paintEvent elides the rest.
    return std::min(widest + fontMetrics().averageCharWidth(), width() * 2 / 5);
}

QSize CYieldChart::sizeHint() const
{
    const int rows = std::max<int>(1, int(m_vecBars.size()));
    // An empty chart keeps one row for its message. With a font 16 high, five bars need 5 * 24 +
    // 16 = 136.
    return {fontMetrics().averageCharWidth() * 80, rows * RowHeight() + fontMetrics().height()};
}

QRect CYieldChart::BarRow(int index) const
{
    return {0, fontMetrics().height() / 2 + index * RowHeight(), width(), RowHeight()};
}

int CYieldChart::BarAt(const QPoint& pos) const
{
    // The whole row counts, label and figures included, so even a one-pixel bar is easy to hit.
    for (int i = 0; i < int(m_vecBars.size()); ++i)
        if (BarRow(i).contains(pos))
            return i;
    return -1;
}

void CYieldChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    if (m_vecBars.empty()) {
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Nothing in this range."));
        return;
    }
    double most = 0;
    for (const CYieldBar& bar : m_vecBars)
        most = std::max(most, bar.value);
    const int label = LabelWidth();
    const QFontMetrics metrics = fontMetrics();
    const int room = metrics.horizontalAdvance(QStringLiteral("100 % (9999/9999)"));
    // At least 1, as a narrow widget can leave nothing after the label and the figures.
    const int span = std::max(1, width() - label - room);
    for (int i = 0; i < int(m_vecBars.size()); ++i) {
        const CYieldBar& bar = m_vecBars[size_t(i)];
        const QRect row = BarRow(i);
        p.setPen(Qt::black);
        p.drawText(QRect(0, row.top(), label - metrics.averageCharWidth() / 2, row.height()),
                   Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(bar.strLabel, Qt::ElideMiddle, label));
        // With a span of 300 and a largest value of 80, a value of 20 gives 75 pixels. A zero
        // value still shows one pixel, and an all-zero chart skips the division.
        const int length = most > 0 ? std::max(1, int(span * bar.value / most)) : 1;
        const QRect box(label, row.top() + row.height() / 6, length, row.height() * 2 / 3);
        const CLook& look = kLooks[bar.nSeries % kYieldSeriesLooks];
        p.fillRect(box, look.colour);
        // The hatch is black lines or dots with gaps, so the colour filled first shows through.
        if (look.hatch != Qt::SolidPattern)
            p.fillRect(box, QBrush(Qt::black, look.hatch));
        p.drawRect(box);
        p.drawText(QRect(box.right() + metrics.averageCharWidth() / 2, row.top(), room, row.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, bar.strText);
    }
}

bool CYieldChart::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int index = BarAt(help->pos());
        if (index < 0) {
            // Off the rows, a tip left from an earlier bar is taken down.
            QToolTip::hideText();
            event->ignore();
        } else {
            const CYieldBar& bar = m_vecBars[size_t(index)];
            QToolTip::showText(help->globalPos(), bar.strLabel + QStringLiteral(": ") + bar.strText, this);
        }
        return true;
    }
    return QWidget::event(event);
}

void CYieldChart::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = BarAt(event->position().toPoint());
    // The bar under the release counts, even if the press was on another.
    if (event->button() == Qt::LeftButton && index >= 0)
        emit barClicked(index);
    QWidget::mouseReleaseEvent(event);
}

bool CYieldChart::SavePng(const QString& file)
{
    // Renders the widget at its current size, as PNG whatever the file's extension.
    return grab().save(file, "PNG");
}
