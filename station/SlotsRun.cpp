/*
 * Runs a tray of slots at once, one child process per filled slot, and joins their lines into one
 * stream. RunSlots binds the ports, installs the signal handling and then calls Run, which starts
 * the children and stays in an event loop. Child lines arrive as callbacks, while a timer polls
 * standard input, signals and the wait for serial numbers. The slots share two things through this
 * run: the operator's turn, held by one slot at a time, and the serial numbers they report. When
 * the last child has ended the loop quits, and the summary and exit status are made from the
 * collected states.
 */
#include "SlotsRun.h"

#include "PortDetails.h"
#include "ProgramName.h"
#include "SlotBinding.h"
#include "SlotProcess.h"
#include "StationInput.h"
#include "StationRun.h"
#include "StationSignals.h"
#include "TerminalText.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// How often the run looks at standard input, signals and the slots' ends.
constexpr auto kTick = std::chrono::milliseconds(20);
// How long a slot's end waits for the other slots to read their serial numbers.
constexpr auto kIdentityWait = std::chrono::seconds(10);

// Flushes after every text, so that a reader on a pipe sees a line when it is said and not when a
// buffer fills.
void Say(std::FILE* to, const std::string& text)
{
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

// What the run knows of one slot. `process` stays null for a slot whose binding is not filled, so
// code that walks the slots tests it first.
struct CSlotState {
    CSlot slot;
    CSlotBinding binding;
    std::unique_ptr<CSlotProcess> process;
    bool bWants = false;                     // waits for the operator's turn
    // An empty text differs from no value: it means the slot has reported but has no number, so
    // others need not wait for it and it matches nobody.
    std::optional<std::string> serialHex;    // its terminal's serial number, once read
    std::optional<Clock::time_point> endAsked;   // when it asked who else has its number
    bool bAnswered = false;
    bool bEmpty = false;                     // no terminal answered
    std::string strOutcome;                  // its run line's outcome
};

// The callbacks and the timer work on the same state from one event loop, so one handler ends
// before the next begins and no lock is used.
class CSlotsRun {
public:
    CSlotsRun(const CStationOptions& options, const QStringList& arguments);
    // A usage error's text when the slots cannot be run as bound now; empty when fine.
    std::string Bind();
    int Run();

private:
    void Start(CSlotState& s);
    void OnControl(std::size_t i, const std::string& word, const std::string& text);
    void OnFinished(std::size_t i);
    void Grant();
    void AnswerIdentity();
    void Tick();
    void ReadInput();
    void PrintSummary() const;
    int ExitStatus() const;

    // A reference: the options, with their tray, must outlive the run.
    const CStationOptions& m_options;
    const QStringList m_arguments;
    std::vector<CSlotState> m_slots;
    // An index into m_slots; empty when the turn is free.
    std::optional<std::size_t> m_holder;   // the slot whose turn it is
    CStationInput m_input;
    bool m_bInputEnded = false;
    // Signals already passed on to the slots, compared with the running count in Tick.
    int m_nSignals = 0;
    QEventLoop m_loop;
};

CSlotsRun::CSlotsRun(const CStationOptions& options, const QStringList& arguments)
    : m_options(options), m_arguments(arguments)
{
    // The slots are added here and nowhere else. The callbacks keep indexes into this vector and
    // AnswerIdentity compares addresses in it, so it must keep its size and order once slots run.
    for (const CSlot& slot : options.tray->vecSlots)
        m_slots.push_back(CSlotState{slot, {}, {}, false, {}, {}, false, false, {}});
}

std::string CSlotsRun::Bind()
{
    const CPortTable table = CPortTable::FromEnvironment();
    std::optional<std::vector<CPortDetails>> ports;   // scanned once, when a usb: slot asks
    // The port scan is kept in `ports`, so a second slot that asks for the list gets the first
    // scan's result.
    const auto list = [&] { return ports ? *ports : *(ports = ListPortDetails(table)); };
    std::vector<std::string> names;
    std::vector<CSlotBinding> bindings;
    for (CSlotState& s : m_slots) {
        s.binding = BindSlot(s.slot.strPort, table, list);
        names.push_back(s.slot.strName);
        bindings.push_back(s.binding);
    }
    // Needs the bindings of the whole tray, since a device shared by two slots shows only when
    // they are compared.
    return SharedDevice(names, bindings);
}

void CSlotsRun::Start(CSlotState& s)
{
    // `s` must be an element of m_slots: its index comes from its address.
    const std::size_t i = static_cast<std::size_t>(&s - m_slots.data());
    const std::string prefix = s.slot.strName + '\t';
    s.process = std::make_unique<CSlotProcess>(CSlotProcess::CEvents{
        [this, i, prefix](const std::string& line) {
            // Takes the second field of the run line: in "run<TAB>PASS<TAB>..." the next tab is at
            // 8, so 8 - 4 = 4 characters, "PASS", are kept. Without a second tab the rest of the
            // line is taken.
            if (line.starts_with("run\t"))
                m_slots[i].strOutcome = line.substr(4, line.find('\t', 4) - 4);
            Say(stdout, prefix + line + '\n');
        },
        [prefix](const std::string& line) { Say(stderr, prefix + line + '\n'); },
        [this, i](const std::string& word, const std::string& text) { OnControl(i, word, text); },
        [this, i] { OnFinished(i); }});
    const std::string station = m_options.tray->strStation;
    // The child is this same program; mid(1) leaves out the program's own name.
    s.process->Start(QCoreApplication::applicationFilePath(),
                     SlotArguments(m_arguments.mid(1), s.slot, s.binding.strRunPort, station));
}

void CSlotsRun::OnControl(std::size_t i, const std::string& word, const std::string& text)
{
    CSlotState& s = m_slots[i];
    if (word == "turn") {
        s.bWants = true;
        Grant();
    } else if (word == "done") {
        // Only the holder can free the turn, so a "done" from another slot does not take it away.
        if (m_holder == i)
            m_holder.reset();
        Grant();
    } else if (word == "serial") {
        s.serialHex = text;
        AnswerIdentity();
    } else if (word == "end") {
        // Sets the number together with endAsked. AnswerIdentity relies on that when it reads
        // serialHex of a slot that has asked.
        s.serialHex = text;
        s.endAsked = Clock::now();
        AnswerIdentity();
    } else if (word == "empty") {
        s.bEmpty = true;
    }
}

// An ended slot may have held the turn or been the one others waited for, so the turn is passed on
// and the identity question looked at again.
void CSlotsRun::OnFinished(std::size_t i)
{
    m_slots[i].bWants = false;
    if (m_holder == i)
        m_holder.reset();
    Grant();
    AnswerIdentity();
    // A slot never started counts as ended. The slot that has just ended counts too, as its exit
    // status is set before this callback.
    if (std::all_of(m_slots.begin(), m_slots.end(),
                    [](const CSlotState& s) { return !s.process || s.process->ExitStatus(); }))
        m_loop.quit();
}

// The turn goes to the first slot in the file's order that waits for it.
void CSlotsRun::Grant()
{
    if (m_holder)
        return;
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].bWants && m_slots[i].process && m_slots[i].process->Running()) {
            // The request is used up by the grant; the slot must send "turn" again for its next
            // step.
            m_slots[i].bWants = false;
            m_holder = i;
            m_slots[i].process->Control("go");
            return;
        }
}

// A slot that asked at its end who else holds its serial number is told once every
// other running slot has read its own (or ended), or after kIdentityWait.
void CSlotsRun::AnswerIdentity()
{
    // Called when a number comes in, when a slot ends and on every tick. The tick is what lets the
    // time limit pass when no slot says anything.
    for (CSlotState& s : m_slots) {
        if (!s.endAsked || s.bAnswered || !s.process->Running())
            continue;
        // Holds up the answer only for a slot that is still running and has told no number.
        bool all = true;
        for (const CSlotState& other : m_slots)
            all = all && (&other == &s || !other.process || !other.process->Running() || other.serialHex.has_value());
        // After the limit the answer is given from the numbers known so far, so a slot stuck
        // before its reading cannot hold up another's end.
        if (!all && Clock::now() - *s.endAsked <= kIdentityWait)
            continue;
        std::string same;
        // Slots that have already ended are compared too, since their numbers are kept. With A, B
        // and C on one number, C is told "A, B".
        for (const CSlotState& other : m_slots)
            if (&other != &s && other.serialHex && !s.serialHex->empty() && *other.serialHex == *s.serialHex)
                same += (same.empty() ? "" : ", ") + other.slot.strName;
        s.bAnswered = true;
        s.process->Control("identity", same);
    }
}

void CSlotsRun::ReadInput()
{
    std::string line;
    for (;;) {
        // A zero wait takes what has already arrived and returns, so the event loop is not held
        // up.
        const CStationInput::Got got = m_input.ReadLine(line, std::chrono::milliseconds(0));
        // The end of input is passed on once, though later ticks find the input closed again.
        if (got == CStationInput::Got::Closed && !m_bInputEnded) {
            m_bInputEnded = true;
            for (CSlotState& s : m_slots)
                if (s.process && s.process->Running())
                    s.process->Control("eof");
        }
        if (got != CStationInput::Got::Line)
            return;
        const std::size_t tab = line.find('\t');
        // The whole text before the first tab must be a slot's name: "A<TAB>y" sends "y" to slot
        // A.
        const auto named = std::find_if(m_slots.begin(), m_slots.end(), [&](const CSlotState& s) {
            return tab != std::string::npos && line.compare(0, tab, s.slot.strName) == 0;
        });
        // A line that names no slot goes whole to the holder, even if it has a tab in it. Without
        // a holder there is nobody to take it, and the message below says so.
        CSlotState* to = named != m_slots.end() ? &*named : m_holder ? &m_slots[*m_holder] : nullptr;
        const std::string text = named != m_slots.end() ? line.substr(tab + 1) : line;
        if (!to || !to->process || !to->process->Running()) {
            Say(stderr, ProgramMessage("no slot is asking for \"" + OneLine(line) +
                                       "\"; begin an answer with the slot's name and a tab (A<TAB>y)."));
        } else if (text == "stop") {
            to->process->Stop();
        } else {
            to->process->Answer(text);
        }
    }
}

void CSlotsRun::Tick()
{
    // Input is read before signals are handled, so lines already waiting are passed on before the
    // slots are told to stop.
    ReadInput();
    // A signal to this run stops every slot, as "stop" does; a second one leaves at once.
    for (; m_nSignals < StationSignalCount(); ++m_nSignals)
        for (CSlotState& s : m_slots)
            if (s.process && s.process->Running())
                s.process->Stop();
    AnswerIdentity();
}

int CSlotsRun::Run()
{
    // Slots without an adapter are not started; they appear only in the summary.
    for (CSlotState& s : m_slots)
        if (s.binding.Filled())
            Start(s);
    // With no child there would be no finish to quit the loop, so this case must return before
    // exec.
    if (std::none_of(m_slots.begin(), m_slots.end(), [](const CSlotState& s) { return s.process != nullptr; })) {
        PrintSummary();
        Say(stderr, ProgramMessage("no slot of " + QFile::encodeName(m_options.tray->strFile).toStdString() +
                                   " holds an adapter: nothing was tested."));
        return kStationLineError;
    }
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [this] { Tick(); });
    tick.start(kTick);
    m_loop.exec();
    PrintSummary();
    return ExitStatus();
}

void CSlotsRun::PrintSummary() const
{
    for (const CSlotState& s : m_slots) {
        // EMPTY goes before the outcome in the child's run line: a slot where no terminal answered
        // is not shown as a failed unit.
        std::string outcome = !s.binding.Filled() || s.bEmpty ? "EMPTY" : s.strOutcome;
        if (outcome.empty())
            outcome = s.process && s.process->Crashed() ? "CRASHED" : "NO RESULT";
        // The number came as hex, so it is decoded and then made printable. Text that is not valid
        // hex leaves the column empty.
        const std::string serial = s.serialHex ? VisibleText(BytesFromHex(*s.serialHex).value_or(std::string())) : std::string();
        const std::string where = s.binding.Filled() ? (s.bEmpty ? "no terminal answered at " : "") + s.binding.strDevice
                                                     : s.binding.strEmpty;
        Say(stdout, s.slot.strName + "\tslot\t" + outcome + '\t' + serial + '\t' + OneLine(s.slot.strPort) + '\t' +
                        OneLine(where) + '\n');
    }
}

int CSlotsRun::ExitStatus() const
{
    // A signal to this run decides the status, whatever the slots ended with.
    if (StationSignalCount() > 0)
        return StationSignalExitCode();
    std::vector<int> statuses;
    // Empty slots do not count against the tray. Reading the exit status is valid because the loop
    // ends only after every started slot has one.
    for (const CSlotState& s : m_slots)
        if (s.process && !s.bEmpty)
            statuses.push_back(s.process->Crashed() ? kStationLineError : *s.process->ExitStatus());
    // Must come before WorstSlotStatus, which would give a pass for an empty list.
    if (statuses.empty()) {
        Say(stderr, ProgramMessage("no slot held a terminal that answered: nothing was tested."));
        return kStationLineError;
    }
    return WorstSlotStatus(statuses);
}

// Whether `argument` is the option `name`, alone ("--name", its value next) or with
// its value ("--name=value").
int OptionLength(const QString& argument, const QString& name)
{
    // The result is the number of arguments the option takes up: 2 with a separate value, 1 with
    // "=", 0 for another option. The "=" in the second test keeps a longer name with the same
    // beginning from matching.
    if (argument == QStringLiteral("--") + name)
        return 2;
    return argument.startsWith(QStringLiteral("--") + name + u'=') ? 1 : 0;
}

}  // namespace

QString SlotFileName(const QString& file, const std::string& slot)
{
    const QFileInfo info(file);
    const QString name = QString::fromStdString(slot);
    // Only the last suffix is set apart: "out.tar.gz" becomes "out.tar-A.gz", and "unit" without a
    // suffix becomes "unit-A".
    const QString base = info.suffix().isEmpty() ? info.fileName() + u'-' + name
                                                 : info.completeBaseName() + u'-' + name + u'.' + info.suffix();
    // QFileInfo gives "." as the path of both "unit.json" and "./unit.json". The leading dot tells
    // them apart, so a bare name stays bare.
    return info.path() == u"." && !file.startsWith(u'.') ? base : info.path() + u'/' + base;
}

QStringList SlotArguments(const QStringList& given, const CSlot& slot, const std::string& runPort,
                          const std::string& station)
{
    QStringList arguments;
    bool stationGiven = false;
    for (qsizetype i = 0; i < given.size(); ++i) {
        int dropped = 0;
        // For slot A, "--report unit.json" becomes "--report unit-A.json", so the slots do not
        // write over each other's files. "--slots tray.json" goes with its value, or the child
        // would start a tray of its own.
        for (const char* name : {"slots", "report", "junit"})
            dropped = std::max(dropped, OptionLength(given[i], QLatin1String(name)));
        stationGiven = stationGiven || OptionLength(given[i], QStringLiteral("station")) > 0;
        if (dropped == 0)
            arguments << given[i];
        else if (given[i].contains(u'=') || dropped == 1)
            continue;
        else if (const QString name = given[i].mid(2); ++i < given.size() && name != u"slots")
            arguments << QStringLiteral("--") + name << SlotFileName(given[i], slot.strName);
    }
    // The port is what the binding found for this run; the fixture is the port as the slots file
    // writes it.
    arguments << QStringLiteral("--port") << QFile::decodeName(QByteArray::fromStdString(runPort))
              << QStringLiteral("--slot") << QString::fromStdString(slot.strName) << QStringLiteral("--fixture")
              << QFile::decodeName(QByteArray::fromStdString(slot.strPort));
    if (!stationGiven && !station.empty())
        arguments << QStringLiteral("--station") << QString::fromStdString(station);
    return arguments;
}

int WorstSlotStatus(const std::vector<int>& statuses)
{
    // Worst first; anything else (a signal's 129, 130, 143) is a unit that did not pass.
    constexpr int kOrder[] = {kStationUsage, kStationNotWritten, kStationLineError, kStationFail};
    // Looks for one status at a time, worst first, so the order of the slots does not matter.
    for (const int worst : kOrder)
        if (std::find(statuses.begin(), statuses.end(), worst) != statuses.end())
            return worst;
    // Reached when none of the listed statuses occurs: {0, 130} gives kStationFail, because 130 is
    // not a pass.
    return std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == kStationPass; }) ? kStationPass
                                                                                                  : kStationFail;
}

int RunSlots(const CStationOptions& options, const QStringList& arguments)
{
    CSlotsRun run(options, arguments);
    // Two slots on one device are refused before any child starts, so nothing has been tested when
    // this returns.
    if (const std::string shared = run.Bind(); !shared.empty()) {
        Say(stderr, ProgramMessage("slots file " + QFile::encodeName(options.tray->strFile).toStdString() + ": " +
                                   shared + "."));
        return kStationUsage;
    }
    // Comes before Run, so that a signal during the start of the slots is counted and passed on by
    // the first tick.
    InstallStationSignals();
    return run.Run();
}
