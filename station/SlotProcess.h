#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QProcess;

// One slot's station run as a process of its own (the same program with the slot's
// --port, --slot and --fixture): a hung or crashed slot holds no other. Its step
// lines, its other lines on standard error and its control lines (SlotChild.h) come
// back one whole line at a time, without the line end; answers and control lines
// go to its standard input. Needs a Qt event loop; for the run of every slot and
// for any window that shows slots.
class CSlotProcess {
public:
    struct CEvents {
        std::function<void(const std::string&)> onOutput;   // a line of standard output (a step line)
        std::function<void(const std::string&)> onError;    // a line of standard error (a prompt, a message)
        std::function<void(const std::string& word, const std::string& text)> onControl;
        std::function<void()> onFinished;                   // ExitStatus() says how
    };

    explicit CSlotProcess(CEvents events);
    ~CSlotProcess();
    CSlotProcess(const CSlotProcess&) = delete;
    CSlotProcess& operator=(const CSlotProcess&) = delete;

    void Start(const QString& program, const QStringList& arguments);
    // One line to its standard input: an operator's answer or a scanned label.
    void Answer(const std::string& line);
    void Control(const std::string& word, const std::string& text = {});
    // ABORTED, END sent: as SIGTERM would, on every system.
    void Stop() { Control("stop"); }
    bool Running() const;
    // Its exit status once it ended; 128 + the signal when a signal ended it (Unix);
    // nullopt while it runs. A run that could not start ends with kNotStarted.
    std::optional<int> ExitStatus() const { return m_exitStatus; }
    bool Crashed() const { return m_bCrashed; }
    static constexpr int kNotStarted = 127;

private:
    void ReadLines(bool error);
    void Finished(int status, bool crashed);

    CEvents m_events;
    std::unique_ptr<QProcess> m_process;
    std::string m_strOut, m_strErr;   // partial lines
    std::optional<int> m_exitStatus;
    bool m_bCrashed = false;
};
