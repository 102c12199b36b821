#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// Dialog units to pixels, as Windows lays out dialog templates: the horizontal
// base is the average width of the 52 letters A-Z a-z in the dialog font, the
// vertical base its height; x px = x * base_x / 4, y px = y * base_y / 8, each
// rounded to the nearest pixel.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    CDialogUnits(int baseX, int baseY) : m_nBaseX(baseX), m_nBaseY(baseY) {}

    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

    int X(int du) const { return MulDiv(du, m_nBaseX, 4); }
    int Y(int du) const { return MulDiv(du, m_nBaseY, 8); }
    QRect Rect(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }
    QSize Size(int w, int h) const { return {X(w), Y(h)}; }

    // The platform's sans serif at the template's point size, standing in for the
    // Windows dialog font.
    static QFont DialogFont(int pointSize);

    // a * b / c rounded to the nearest integer, halves away from zero.
    static int MulDiv(int a, int b, int c);

private:
    int m_nBaseX;
    int m_nBaseY;
};
