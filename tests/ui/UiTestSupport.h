#pragma once

#include <QApplication>
#include <QDir>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Acts on the next modal window with this objectName once it is open: a polling
// timer, so it also works for boxes shown inside a constructor or a handler.
// Gives up after 10 s (failing the test) and rejects whatever is modal, so a
// missing window never hangs the run.
inline void WhenModal(const QString& objectName, std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, objectName, act, ticks] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == objectName && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
            return;
        }
        if (++*ticks > 1000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window named " << objectName.toStdString();
            if (modal)
                QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        }
    });
    timer->start();
}

// Where the tests leave their screenshots: <build>/screenshots.
inline QString ScreenshotPath(const QString& name)
{
    QDir dir(QStringLiteral(DORVA4_SCREENSHOT_DIR));
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(name);
}

// True when the test runs under Wine (Windows' API on Linux), whose window chrome
// differs from Windows' own.
bool RunningUnderWine();

// A rectangle as "x,y wxh", for a placement's failure message.
inline std::string Where(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// A window opened beside the test window (frames `placed` and `test` on `screen`):
// never over its middle, and off it wherever the screen leaves room, as the offscreen
// platform's does. Under Wine, Windows' larger fonts make the test window so wide
// that no side of a 1280x1024 screen has room: there the window may cover an edge of
// the test window, from the screen's edge.
inline void ExpectBeside(const QRect& placed, const QRect& test, const QRect& screen)
{
    const std::string where = Where(placed) + " beside " + Where(test) + " on " + Where(screen);
    EXPECT_FALSE(placed.contains(test.center())) << "over the test window's middle: " << where;
    if (!RunningUnderWine()) {
        EXPECT_FALSE(placed.intersects(test)) << "over the test window: " << where;
        return;
    }
    if (placed.intersects(test)) {
        EXPECT_TRUE(placed.left() <= screen.left() + 16 || placed.right() >= screen.right() - 16 ||
                    placed.top() <= screen.top() + 48 || placed.bottom() >= screen.bottom() - 16)
            << "over the test window, away from the screen's edge: " << where;
    }
}
