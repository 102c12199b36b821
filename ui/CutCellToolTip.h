#pragma once

#include <QStyledItemDelegate>

// Shows a cell's tooltip (Qt::ToolTipRole) only when the cell is too narrow for its
// text and the view cut it short ("…"): a cell read whole needs no tooltip.
class CCutCellToolTip final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // True when the view draws this cell's text cut short.
    bool IsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};
