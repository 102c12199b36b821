#pragma once

#include "LineRow.h"

#include <QAbstractTableModel>
#include <QModelIndexList>

#include <deque>
#include <vector>

// The rows of the line monitor: the newest ones only, so a flood cannot grow memory.
class CLineTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kMaxRows = 10000;

    explicit CLineTableModel(int maxRows = kMaxRows, QObject* parent = nullptr);

    // Adds a row at the end, dropping the oldest beyond the bound.
    void Append(const CLineRow& row);
    void Append(const std::vector<CLineRow>& rows);
    void Clear();
    const CLineRow& Row(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    int MaxRows() const { return m_nMaxRows; }

    // The rows of these indexes (each row once, in table order) as plain lines.
    QString PlainText(const QModelIndexList& indexes) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::deque<CLineRow> m_rows;
    int m_nMaxRows;
};
