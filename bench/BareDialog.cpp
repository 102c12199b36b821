// The yardstick for start-up: the smallest Qt Widgets program that shows a dialog,
// built with the same compiler, flags and Qt as the tool.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Bare dialog")));
    layout->addWidget(new QPushButton(QStringLiteral("OK")));
    dialog.resize(560, 340);
    return dialog.exec();
}
