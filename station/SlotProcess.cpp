/*
 * Runs one child process through QProcess and turns its byte streams into whole lines for the
 * owner's callbacks. Start launches it; the ready-read signals feed ReadLines, which sorts text
 * into output, error and control callbacks. Both ways of ending, a normal finish and a failed
 * start, meet in Finished, which empties the buffers before it reports the end. Answer and Control
 * write to the child's input.
 */
#include "SlotProcess.h"

#include "StationInput.h"

#include <QProcess>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

CSlotProcess::CSlotProcess(CEvents events) : m_events(std::move(events)), m_process(std::make_unique<QProcess>())
{
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { ReadLines(false); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, [this] { ReadLines(true); });
    QObject::connect(m_process.get(), &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
        Finished(code, status == QProcess::CrashExit);
    });
    // QProcess emits no finished signal for a program that failed to start, so that case is ended
    // here. A crash is followed by finished and is left to the handler above.
    QObject::connect(m_process.get(), &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Finished(kNotStarted, true);
    });
#ifdef _WIN32
    // Ctrl+C at the console is the run of every slot's to pass on, as "stop".
    m_process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NEW_PROCESS_GROUP; });
#else
    // The same for the terminal's Ctrl+C and a hang-up: a process group of its own.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
}

// The strings and the exit status are declared after m_process and so are destroyed before it.
// Killing and waiting here lets the finished handler run while they still exist.
CSlotProcess::~CSlotProcess()
{
    if (Running()) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void CSlotProcess::Start(const QString& program, const QStringList& arguments)
{
    m_process->start(program, arguments);
}

void CSlotProcess::Answer(const std::string& line)
{
    std::string clean;
    for (const char c : line)   // no line of an answer can pass for a control line
        if (c != CStationInput::kControlMark && c != '\n')
            clean += c;
    m_process->write((clean + '\n').c_str());
}

void CSlotProcess::Control(const std::string& word, const std::string& text)
{
    std::string line(1, CStationInput::kControlMark);
    line += word;
    if (!text.empty())
        line += '\t' + text;
    m_process->write((line + '\n').c_str());
}

bool CSlotProcess::Running() const
{
    return m_process->state() != QProcess::NotRunning;
}

void CSlotProcess::ReadLines(bool error)
{
    std::string& partial = error ? m_strErr : m_strOut;
    const QByteArray bytes = error ? m_process->readAllStandardError() : m_process->readAllStandardOutput();
    partial.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Bytes after the last line end stay in the buffer for the next read. A line is erased before
    // its callback runs, so it cannot be delivered twice.
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        std::string line = partial.substr(0, end);
        partial.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!error) {
            m_events.onOutput(line);
        } else if (!line.empty() && line[0] == CStationInput::kControlMark) {
            // With the mark at 0 and a tab at 7, the word is the 6 characters from 1 to 6, such as
            // "serial".
            const std::size_t tab = line.find('\t');
            m_events.onControl(line.substr(1, tab == std::string::npos ? std::string::npos : tab - 1),
                               tab == std::string::npos ? std::string() : line.substr(tab + 1));
        } else {
            m_events.onError(line);
        }
    }
}

void CSlotProcess::Finished(int status, bool crashed)
{
    // Only the first end counts, so onFinished runs once.
    if (m_exitStatus)
        return;
    ReadLines(false);
    ReadLines(true);
    for (std::string* partial : {&m_strOut, &m_strErr})
        if (!partial->empty()) {   // a last line without its end
            (partial == &m_strOut ? m_events.onOutput : m_events.onError)(*partial);
            partial->clear();
        }
    m_bCrashed = crashed;
    // Set before onFinished, because the callback asks ExitStatus() whether this run is over.
    m_exitStatus = status;
    m_events.onFinished();
}
