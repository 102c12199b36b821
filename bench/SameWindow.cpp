// The yardstick for start-up and memory: the tool's main window built the plainest
// way: the same controls, texts, font, sizes and places (from the same layout table,
// ui/DialogTemplate.h) and the same icon, as bare Qt widgets. No test logic, no
// port scan, no serial library, no timers, no event filters, no menu. The port box
// holds the one port bench/run gives the tool ("COM1").
#include "AppIcon.h"
#include "DialogTemplate.h"
#include "DialogUnits.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QFont font = CDialogUnits::DialogFont(kMainWindowTemplate.pointSize);
    const CDialogUnits units(font);

    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8(kMainWindowTemplate.caption));
    dialog.setFont(font);
    dialog.setFixedSize(units.Size(kMainWindowTemplate.width, kMainWindowTemplate.height));
    dialog.setWindowIcon(AppIcon());
    QWidget* firstFocus = nullptr;
    for (const CControlRow& row : kMainWindowControls) {
        const QRect rect = units.Rect(row.x, row.y, row.w, row.h);
        QWidget* widget = nullptr;
        if (row.kind == EControlKind::Label) {
            auto* label = new QLabel(QString::fromUtf8(row.text), &dialog);
            label->setTextFormat(Qt::PlainText);
            if (row.flags & tpl::Sunken)
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setAlignment(row.flags & tpl::CentreText    ? Qt::AlignCenter
                                : row.flags & tpl::LeftVCentre ? Qt::AlignLeft | Qt::AlignVCenter
                                                               : Qt::AlignLeft | Qt::AlignTop);
            label->setGeometry(rect);
            widget = label;
        } else if (row.kind == EControlKind::ComboList) {
            auto* box = new QComboBox(&dialog);
            if (row.id == ctl::BaudBox)
                for (const char* rate : kBaudRates)
                    box->addItem(QString::fromLatin1(rate));
            else
                box->addItem(QStringLiteral("COM1"));
            box->setGeometry(rect.x(), rect.y(), rect.width(), box->sizeHint().height());
            widget = box;
        } else {
            auto* button = new QPushButton(QString::fromUtf8(row.text), &dialog);
            button->setDefault(row.kind == EControlKind::DefaultButton);
            button->setGeometry(rect);
            widget = button;
        }
        widget->setEnabled(!(row.flags & tpl::Disabled));
        widget->setVisible(!(row.flags & tpl::Hidden));
        if (!firstFocus && widget->isEnabled() && widget->isVisibleTo(&dialog) && widget->focusPolicy() != Qt::NoFocus)
            firstFocus = widget;
    }
    if (firstFocus)
        firstFocus->setFocus();
    return dialog.exec();
}
