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

QRect PlaceBeside(const QSize& size, const QSize& minimum, const QRect& beside, const QRect& available)
{
    const QSize frame = WindowFrameAllowance();
    // The insides' room on each side of `beside`, the frames' allowance taken off.
    const int gapX = frame.width(), gapY = frame.height();
    const int right = available.right() - beside.right() - gapX, left = beside.left() - available.left() - gapX;
    const int below = available.bottom() - beside.bottom() - gapY, above = beside.top() - available.top() - gapY;
    const QSize inside = size.boundedTo(available.size() - frame);
    const QSize least = minimum.boundedTo(inside);
    struct CSide {
        int room;
        bool bSideways;
        bool bAfter;
    };
    const CSide sides[] = {{right, true, true}, {left, true, false}, {below, false, true}, {above, false, false}};
    const auto leastOf = [&least](const CSide& side) { return side.bSideways ? least.width() : least.height(); };
    const CSide* best = nullptr;
    const CSide* closest = nullptr;   // the side that lacks the fewest pixels
    for (const CSide& side : sides) {
        const int wanted = side.bSideways ? inside.width() : inside.height();
        if (side.room >= wanted) {
            best = &side;
            break;
        }
        if (side.room >= leastOf(side) && (!best || side.room > best->room))
            best = &side;
        if (!closest || leastOf(side) - side.room < leastOf(*closest) - closest->room)
            closest = &side;
    }
    // No side has room even for the least: that side, at the screen's edge, over as
    // little of the window as it can (never over its middle).
    if (!best)
        best = closest;
    QSize placed = inside;
    QPoint at;
    if (best->bSideways) {
        placed.setWidth(std::max(least.width(), std::min(inside.width(), best->room)));
        at.setX(best->bAfter ? beside.right() + 1 + gapX - frame.width() / 2 : beside.left() - gapX + frame.width() / 2 - placed.width());
        at.setY(beside.top() + frame.height() - frame.width() / 2);
    } else {
        placed.setHeight(std::max(least.height(), std::min(inside.height(), best->room)));
        at.setY(best->bAfter ? beside.bottom() + 1 + gapY - frame.width() / 2 : beside.top() - gapY + frame.height() - frame.width() / 2 - placed.height());
        at.setX(beside.left() + frame.width() / 2);
    }
    // Kept inside the screen, as FitOnScreen keeps a window.
    QRect rect(at, placed);
    const int minLeft = available.left() + frame.width() / 2, minTop = available.top() + frame.height() - frame.width() / 2;
    const int maxRight = available.right() - frame.width() / 2, maxBottom = available.bottom() - frame.width() / 2;
    rect.moveLeft(std::max(minLeft, std::min(rect.left(), maxRight - rect.width() + 1)));
    rect.moveTop(std::max(minTop, std::min(rect.top(), maxBottom - rect.height() + 1)));
    return rect;
}
