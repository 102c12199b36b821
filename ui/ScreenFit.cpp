#include "ScreenFit.h"

#include "DialogUnits.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinPointSize = 4.0;
constexpr double kStep = 0.25;

bool Fits(const QFont& font, int widthDu, int heightDu, const QSize& available)
{
    const QSize size = CDialogUnits(font).Size(widthDu, heightDu);
    return size.width() <= available.width() && size.height() <= available.height();
}

}  // namespace

QSize WindowFrameAllowance()
{
    // Borders of up to 8 px each side and a title bar of up to 40 px (Windows at
    // 144 dpi has about 31 logical px; window managers on Linux draw their own).
    return {16, 48};
}

QFont FitDialogFont(const QFont& font, int widthDu, int heightDu, const QSize& available)
{
    if (Fits(font, widthDu, heightDu, available) || font.pointSizeF() <= kMinPointSize)
        return font;
    // Start from the proportional size (rounded up to a step), then step down: the
    // units are whole pixels and text widths do not scale exactly.
    const QSize size = CDialogUnits(font).Size(widthDu, heightDu);
    const double ratio = std::min(static_cast<double>(available.width()) / std::max(size.width(), 1),
                                  static_cast<double>(available.height()) / std::max(size.height(), 1));
    double points = std::ceil(std::max(font.pointSizeF() * ratio, kMinPointSize) / kStep) * kStep;
    points = std::min(points, font.pointSizeF() - kStep);
    QFont fitted = font;
    for (;;) {
        fitted.setPointSizeF(std::max(points, kMinPointSize));
        if (points <= kMinPointSize || Fits(fitted, widthDu, heightDu, available))
            return fitted;
        points -= kStep;
    }
}

QRect FitOnScreen(const QSize& size, const QRect& over, const QRect& available)
{
    const QSize frame = WindowFrameAllowance();
    const QSize fitted = size.boundedTo(available.size() - frame);
    QRect rect(QPoint(0, 0), fitted);
    rect.moveCenter(over.isValid() ? over.center() : available.center());
    // The frame's top and left edges take half the allowance's width and its title bar.
    const int left = available.left() + frame.width() / 2, top = available.top() + frame.height() - frame.width() / 2;
    const int right = available.right() - frame.width() / 2, bottom = available.bottom() - frame.width() / 2;
    rect.moveLeft(std::max(left, std::min(rect.left(), right - rect.width() + 1)));
    rect.moveTop(std::max(top, std::min(rect.top(), bottom - rect.height() + 1)));
    return rect;
}
