/*
 * Lays out a small fixed-size dialog by hand: sizes and positions are given in dialog units and
 * turned into pixels by a CDialogUnits built from the dialog's own font. The constructor creates
 * the child widgets, which the dialog owns and deletes, and showEvent places the finished dialog
 * over its owner each time the program shows it.
 */
#include "AboutDlg.h"

#include "AppIcon.h"
#include "DialogUnits.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace {
// The About box's layout, in dialog units.
constexpr int kWidth = 170, kHeight = 62, kPointSize = 9;
constexpr int kIconSize = 32;   // an icon control takes the icon's own size
}  // namespace

CAboutDlg::CAboutDlg(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("aboutBox"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const QFont font = CDialogUnits::DialogFont(kPointSize);
    // Measured from the same font that is set on the dialog, so the boxes below grow with the text
    // they hold; a different font here could cut the labels off.
    const CDialogUnits units(font);
    setFont(font);
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(AppIcon());
    setFixedSize(units.Size(kWidth, kHeight));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(AppIcon().pixmap(kIconSize, kIconSize));
    icon->setGeometry(units.X(14), units.Y(14), kIconSize, kIconSize);

    auto* version = new QLabel(this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setTextFormat(Qt::PlainText);   // no '&' processing
    version->setText(QString::fromUtf8(kVersionLine));
    version->setGeometry(units.Rect(42, 14, 114, 8));

    auto* notice = new QLabel(this);
    notice->setObjectName(QStringLiteral("aboutNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setText(QString::fromUtf8(kNoticeLine));
    notice->setGeometry(units.Rect(42, 26, 114, 8));

    auto* ok = new QPushButton(QString::fromUtf8(kOkText), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setDefault(true);
    ok->setGeometry(units.Rect(113, 41, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus(Qt::OtherFocusReason);
}

void CAboutDlg::showEvent(QShowEvent* event)
{
    // Centred over the main window, whatever the window manager would choose.
    if (QWidget* owner = parentWidget(); owner && !event->spontaneous()) {
        // A spontaneous show event comes from the window system, such as a restore after
        // minimising, and leaves the dialog where it is. moveCenter() changes just this local
        // rectangle, so move() has to follow.
        QRect frame = frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}
