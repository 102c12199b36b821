#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// A large font makes a large window: the layout is in dialog units, which grow with
// the font. When the window at the font's dialog units would not fit the screen,
// the font (and with it the dialog unit) is made smaller until it fits, so every
// control stays on screen and in the template's place.

// The space a window's frame (title bar and borders) takes beyond its client area,
// as a generous estimate: it is only known once the window is shown.
QSize WindowFrameAllowance();

// `font`, or the largest smaller size of it (in quarter points, down to 4 pt) whose
// dialog units make a client area of widthDu x heightDu fit within `available`.
QFont FitDialogFont(const QFont& font, int widthDu, int heightDu, const QSize& available);

// Where a window of `size` (its inside) opens: on `available` with room for its
// frame, centred on `over` where that allows; the size shrinks to fit when it must.
QRect FitOnScreen(const QSize& size, const QRect& over, const QRect& available);

// Where a window of `size` (its inside) opens beside the window whose frame is
// `beside`, on `available` with room for its frame: to the right where it fits, else
// to the left, else below, else above; when no side has room for all of it, on the
// side with the most room, narrower or lower (not below `minimum`), and only where
// even that does not fit, on the side that lacks the least, at the edge of
// `available`: over part of it, never over its middle.
QRect PlaceBeside(const QSize& size, const QSize& minimum, const QRect& beside, const QRect& available);
