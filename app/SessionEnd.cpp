#include "SessionEnd.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

CSessionEnd::CSessionEnd(QDialog& window) : m_window(window), m_tmrEnd(new QTimer(this))
{
    m_tmrEnd->setSingleShot(true);
    connect(m_tmrEnd, &QTimer::timeout, this, &CSessionEnd::EndNow);
    m_pHooks = InstallSystemHooks(*this);
}

CSessionEnd::~CSessionEnd() = default;

void CSessionEnd::RequestEnd()
{
    m_bAsked = true;
    if (!m_tmrEnd->isActive())
        m_tmrEnd->start(0);
}

void CSessionEnd::EndNow()
{
    // A box over the window (a message, the About box, a file dialog) would keep
    // the window from closing, as it keeps the user from closing it.
    for (int i = 0; i < 8; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == &m_window)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    m_window.close();
}
