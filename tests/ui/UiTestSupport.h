#pragma once

#include <QApplication>
#include <QDir>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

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
