#include "DialogUnits.h"

#include <QFontMetrics>
#include <QString>

#include <cmath>

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Windows rounds the average as (width / 26 + 1) / 2; keep its rule so the
    // layout matches the original proportions.
    m_nBaseX = (width / 26 + 1) / 2;
    m_nBaseY = metrics.height();
}

QFont CDialogUnits::DialogFont(int pointSize)
{
    QFont font(QStringLiteral("Sans Serif"), pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

int CDialogUnits::MulDiv(int a, int b, int c)
{
    return static_cast<int>(std::llround(static_cast<double>(a) * b / c));
}
