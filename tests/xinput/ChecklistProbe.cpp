// Preloaded (LD_PRELOAD) into the real DORVA4_Test by the XTest tests: says where
// the checklist's controls are on the screen ("at <name> <x> <y>", their centres),
// each time the checklist is shown, moved or resized, so that the test can click
// them for real. It only reports: it clicks nothing and changes nothing.
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class CChecklistProbe final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) &&
            watched->objectName() == QLatin1String("checklistWindow") && watched->isWidgetType()) {
            // The window manager places the window after it shows: report once it is quiet.
            m_wndChecklist = static_cast<QWidget*>(watched);
            if (!m_tmrReport) {
                m_tmrReport = new QTimer(this);
                m_tmrReport->setSingleShot(true);
                connect(m_tmrReport, &QTimer::timeout, this, &CChecklistProbe::Report);
            }
            m_tmrReport->start(300);
        }
        return false;
    }

private:
    void Report()
    {
        if (!m_wndChecklist)
            return;
        for (const char* name : {"checklistYes", "checklistNo", "checklistLabel", "checklistOperator"})
            if (const QWidget* child = m_wndChecklist->findChild<QWidget*>(QLatin1String(name))) {
                const QPoint centre = child->mapToGlobal(child->rect().center());
                std::printf("at %s %d %d\n", name, centre.x(), centre.y());
            }
        std::fflush(stdout);
    }

    QPointer<QWidget> m_wndChecklist;
    QTimer* m_tmrReport = nullptr;
};

void InstallProbe()
{
    QCoreApplication::instance()->installEventFilter(new CChecklistProbe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
