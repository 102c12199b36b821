#include "LineTableModel.h"

#include "TerminalQText.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <set>

namespace {
enum EColumn { ColTime, ColPort, ColSpeed, ColDirection, ColHex, ColText };

// Light backgrounds that keep black text readable; the direction column says the
// same in words (and arrows) for those who cannot tell the colours apart.
QColor RowColour(CLineRow::Kind kind)
{
    switch (kind) {
    case CLineRow::Kind::Sent: return QColor(0xE3, 0xEE, 0xFF);
    case CLineRow::Kind::Received: return QColor(0xE4, 0xF5, 0xE4);
    case CLineRow::Kind::Dropped: return QColor(0xFB, 0xE3, 0xE3);
    case CLineRow::Kind::Result: return QColor(0xFF, 0xF3, 0xC8);
    case CLineRow::Kind::Note: break;
    }
    return QColor(0xEE, 0xEE, 0xEE);
}

// A cell shows at most this many characters, more than any screen has room for. The
// view measures a cell's whole text to cut it short; a flood's dropped row holds
// kilobytes, and measuring them each time the table painted held up the test window.
// What is left out shows as the view's own "…" would; the tooltip keeps it all.
constexpr qsizetype kShownChars = 1000;

QString Shown(QString text)
{
    if (text.size() <= kShownChars)
        return text;
    const qsizetype keep = text.at(kShownChars - 1).isHighSurrogate() ? kShownChars - 1 : kShownChars;
    text.truncate(keep);
    return text + QChar(0x2026);
}

// A cell's whole value for its tooltip, a line every `step` characters (of which
// `width` are kept: hex drops the space between two lines' bytes), so that a long
// value stays within the screen.
QString Lines(const QString& text, int step, int width)
{
    QStringList lines;
    for (qsizetype at = 0; at < text.size(); at += step)
        lines << text.mid(at, width);
    return lines.join(QLatin1Char('\n'));
}
}  // namespace

CLineTableModel::CLineTableModel(int maxRows, QObject* parent) : QAbstractTableModel(parent), m_nMaxRows(maxRows) {}

void CLineTableModel::Append(const CLineRow& row)
{
    Append(std::vector<CLineRow>{row});
}

void CLineTableModel::Append(const std::vector<CLineRow>& rows)
{
    // Only the newest m_nMaxRows of the new rows can stay; make room for them first.
    const std::size_t max = static_cast<std::size_t>(m_nMaxRows);
    const std::size_t adding = std::min(rows.size(), max);
    if (adding == 0)
        return;
    const std::size_t drop = m_rows.size() + adding > max ? m_rows.size() + adding - max : 0;
    if (drop > 0) {
        beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(drop));
        endRemoveRows();
    }
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows({}, at, at + static_cast<int>(adding) - 1);
    m_rows.insert(m_rows.end(), rows.end() - static_cast<std::ptrdiff_t>(adding), rows.end());
    endInsertRows();
}

void CLineTableModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QString CLineTableModel::PlainText(const QModelIndexList& indexes) const
{
    std::set<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid())
            rows.insert(index.row());
    QString text;
    for (const int row : rows)
        text += Utf8QString(Row(row).PlainLine()) + QLatin1Char('\n');
    return text;
}

int CLineTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CLineTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kLineColumnCount;
}

QVariant CLineTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CLineRow& row = Row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColHex: return Shown(Utf8QString(row.Hex()));
        case ColText: return Shown(Utf8QString(row.Text()));
        default: return data(index, Qt::AccessibleTextRole);
        }
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case ColTime: return Utf8QString(row.Time());
        case ColPort: return Utf8QString(row.strPort);
        case ColSpeed: return Utf8QString(row.Speed());
        case ColDirection: return Utf8QString(row.Direction());
        case ColHex: return Utf8QString(row.Hex());
        case ColText: return Utf8QString(row.Text());
        default: return {};
        }
    case Qt::ToolTipRole:
        // The view shows it only where it cut the cell short (CCutCellToolTip).
        switch (index.column()) {
        case ColHex: return Lines(Utf8QString(row.Hex()), 16 * 3, 16 * 3 - 1);   // 16 bytes a line
        case ColText: return Lines(Utf8QString(row.Text()), 64, 64);
        default: return data(index, Qt::DisplayRole);
        }
    case Qt::BackgroundRole: return QBrush(RowColour(row.kind));
    case Qt::ForegroundRole: return QBrush(Qt::black);
    case Qt::TextAlignmentRole:
        return index.column() == ColSpeed ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default: return {};
    }
}

QVariant CLineTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= kLineColumnCount)
        return {};
    const std::string_view title = kLineColumns[section];
    QString text = QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size()));
    text[0] = text[0].toUpper();
    return text;
}
