/*
 * Decides by measuring whether a cell's text fits, and shows the item's tooltip only if it does
 * not.
 */
#include "CutCellToolTip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

bool CCutCellToolTip::IsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // initStyleOption fills in the cell's text and font, which the option passed in may lack.
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    if (item.text.isEmpty())
        return false;
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The styles draw item text inside the text rectangle less a margin on each side
    // (QCommonStyle: the focus frame's margin plus one).
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    // With a focus margin of 2, margin is 3: a text rectangle 100 wide leaves 94, so a text of 95
    // is cut and one of 94 is not.
    return item.fontMetrics.horizontalAdvance(item.text) > text.width() - 2 * margin;
}

bool CCutCellToolTip::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (tip.isEmpty() || !IsCut(option, index)) {
        // Clears a tip still showing from a neighbouring cell.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}
