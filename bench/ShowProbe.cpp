// Loaded into a Qt program with LD_PRELOAD by bench/run, so that the real program is
// measured as shipped: nothing in it knows about benchmarks. It reports on stdout,
// one "key value..." line each, with CLOCK_MONOTONIC times in nanoseconds:
//   DORVA4_PROBE=shown         "shown <ns>" once the first window is on screen, then exits
//   DORVA4_PROBE=poll:<s>      enters test mode, then "poll <cpu ms> <wall ms>" over <s> s
//   DORVA4_PROBE=latency:<n>   enters test mode, clicks VERSION n times and prints
//                              "label <ns> <text>" each time the version label is painted
//                              with a new text
//   DORVA4_PROBE=flood:<s>     enters test mode, then over <s> s prints "flood <kB at 2 s>
//                              <kB at the end> <longest gap of a 20 ms timer, ms> <ticks>"
//                              (the flood itself comes from the simulator)
// With DORVA4_PROBE_MONITOR=1 the line monitor is opened (its Ctrl+M entry) before
// entering test mode. With DORVA4_PROBE_CHECKLIST=1 the checklist must be open beside
// the window by then (it opens with the program), or the probe stops. With
// DORVA4_PROBE_OVERVIEW=1 the site overview is opened (its Ctrl+Y entry) before entering
// test mode, and asked to read its figures again before each VERSION click, so that
// every reply comes while a read runs or its answer is being shown.
// Every mode ends with "maxrss <kB>" and exits at once (no orderly shutdown).
#include "ControlIds.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long ResidentKb()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

[[noreturn]] void Finish()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("maxrss %ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    std::_Exit(0);
}

template <class T>
T* FindControl(int id)
{
    const QString name = QStringLiteral("ctl%1").arg(id);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (T* found = top->findChild<T*>(name))
            return found;
    }
    std::fprintf(stderr, "probe: no control %s\n", qPrintable(name));
    std::fflush(stderr);
    std::_Exit(3);
}

class CShowProbe : public QObject {
public:
    CShowProbe(std::string mode, int count) : m_strMode(std::move(mode)), m_nCount(count) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_bShown && event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed() && window->isTopLevel()) {
                m_bShown = true;
                // The window paints while it handles the expose event; report after it.
                QTimer::singleShot(0, this, [this] { OnShown(); });
            }
        }
        if (watched == m_pLabel && event->type() == QEvent::Paint && m_pLabel->text() != m_strLastText) {
            m_strLastText = m_pLabel->text();
            if (!m_strLastText.isEmpty())
                m_nPendingLabelNs = NowNs();
        }
        return false;
    }

private:
    void OnShown()
    {
        if (m_strMode == "shown") {
            std::printf("shown %lld\n", NowNs());
            Finish();
        }
        QTimer::singleShot(200, this, [this] {
            if (std::getenv("DORVA4_PROBE_MONITOR") != nullptr)
                OpenMonitor();
            if (std::getenv("DORVA4_PROBE_CHECKLIST") != nullptr)
                CheckChecklist();
            if (std::getenv("DORVA4_PROBE_OVERVIEW") != nullptr)
                OpenOverview();
            FindControl<QAbstractButton>(ctl::SetTestMode)->click();
            // The reopen at 115200 follows and waits up to a second for a greeting.
            QTimer::singleShot(2500, this, [this] { OnTestMode(); });
        });
    }

    void OnTestMode()
    {
        if (m_strMode == "poll") {
            const double cpu = CpuMs();
            const long long wall = NowNs();
            QTimer::singleShot(m_nCount * 1000, Qt::PreciseTimer, this, [cpu, wall] {
                std::printf("poll %.1f %.1f\n", CpuMs() - cpu, (NowNs() - wall) / 1e6);
                Finish();
            });
            return;
        }
        if (m_strMode == "flood") {
            Flood();
            return;
        }
        m_pLabel = FindControl<QLabel>(ctl::VersionText);
        m_strLastText = m_pLabel->text();
        NextQuery();
    }

    void NextQuery()
    {
        if (m_nPendingLabelNs != 0) {
            std::printf("label %lld %s\n", m_nPendingLabelNs, qPrintable(m_strLastText));
            std::fflush(stdout);
            m_nPendingLabelNs = 0;
        }
        if (m_nCount-- <= 0)
            Finish();
        if (m_pRefresh != nullptr)
            m_pRefresh->click();
        // Blocks until the reply is read, like a user's click.
        FindControl<QAbstractButton>(ctl::Version)->click();
        QTimer::singleShot(400, this, [this] { NextQuery(); });
    }

    void OpenMonitor()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* entry = top->findChild<QAction*>(QStringLiteral("lineMonitorEntry"))) {
                entry->trigger();
                return;
            }
        std::fprintf(stderr, "probe: no line monitor entry\n");
        std::_Exit(3);
    }

    void OpenOverview()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* entry = top->findChild<QAction*>(QStringLiteral("overviewEntry"))) {
                entry->trigger();
                break;
            }
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("overviewWindow") && top->isVisible())
                m_pRefresh = top->findChild<QAbstractButton*>(QStringLiteral("overviewRefresh"));
        if (m_pRefresh == nullptr) {
            std::fprintf(stderr, "probe: the overview did not open\n");
            std::_Exit(3);
        }
    }

    void CheckChecklist()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("checklistWindow") && top->isVisible())
                return;
        std::fprintf(stderr, "probe: the checklist is not open\n");
        std::_Exit(3);
    }

    // The window must stay responsive: a timer of our own stands for the user.
    void Flood()
    {
        auto* tick = new QTimer(this);
        auto* since = new long long(NowNs());
        auto* longest = new long long(0);
        auto* ticks = new int(0);
        connect(tick, &QTimer::timeout, this, [=] {
            const long long now = NowNs();
            *longest = std::max(*longest, now - *since);
            *since = now;
            ++*ticks;
        });
        tick->start(20);
        auto* settled = new long(0);
        QTimer::singleShot(2000, this, [settled] { *settled = ResidentKb(); });
        QTimer::singleShot(m_nCount * 1000, Qt::PreciseTimer, this, [=] {
            std::printf("flood %ld %ld %.1f %d\n", *settled, ResidentKb(), *longest / 1e6, *ticks);
            Finish();
        });
    }

    std::string m_strMode;
    int m_nCount;
    bool m_bShown = false;
    QLabel* m_pLabel = nullptr;
    QAbstractButton* m_pRefresh = nullptr;   // the overview's, when it is open
    QString m_strLastText;
    long long m_nPendingLabelNs = 0;
};

void InstallProbe()
{
    const char* setting = std::getenv("DORVA4_PROBE");
    if (setting == nullptr)
        return;
    std::string mode = setting;
    int count = 0;
    if (const auto colon = mode.find(':'); colon != std::string::npos) {
        count = std::atoi(mode.c_str() + colon + 1);
        mode.resize(colon);
    }
    auto* probe = new CShowProbe(mode, count);
    QCoreApplication::instance()->installEventFilter(probe);
}

}  // namespace

// Runs from the application object's constructor, before any window exists.
Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
