// Every slot at once: the real DORVA4_Test with no display runs four simulated
// terminals as four slots, each its own station run, and nothing mixed up between
// them: each unit's lines, prompts, answers and records are its slot's.
#include "ChildCommand.h"
#include "ReadAll.h"
#include "SimProcess.h"
#include "ToolProcess.h"
#include "UnitRecordJson.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kEntryCode = "Qz7!slot-code";
using Clock = std::chrono::steady_clock;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

// The lines of standard output that begin with this slot's name, without it.
std::vector<std::string> SlotLines(const std::string& out, const std::string& slot)
{
    std::vector<std::string> lines;
    for (const std::string& line : Lines(out))
        if (line.starts_with(slot + '\t'))
            lines.push_back(line.substr(slot.size() + 1));
    return lines;
}

// "step OUTCOME" of each step line of a slot, the run line last; the summary apart.
std::vector<std::string> Outcomes(const std::string& out, const std::string& slot)
{
    std::vector<std::string> outcomes;
    for (const std::string& line : SlotLines(out, slot)) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() >= 2 && f[0] != "slot")
            outcomes.push_back(f[0] + ' ' + f[1]);
    }
    return outcomes;
}

// The slot's summary line's fields after "slot": outcome, serial, fixture, device.
std::vector<std::string> Summary(const std::string& out, const std::string& slot)
{
    for (const std::string& line : SlotLines(out, slot))
        if (line.starts_with("slot\t")) {
            std::vector<std::string> fields = Fields(line);
            fields.erase(fields.begin());
            while (fields.size() < 4)   // getline drops an empty last field
                fields.emplace_back();
            return fields;
        }
    return {};
}

// The program as a fixture program drives it: lines out as they come, answers in.
class CDrivenRun {
public:
    CDrivenRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC) | ::pipe2(out, O_CLOEXEC) | ::pipe2(err, O_CLOEXEC), 0);
        std::vector<std::string> all = {DORVA4_TEST_PATH};
        all.insert(all.end(), args.begin(), args.end());
        const CChildCommand command(DORVA4_TEST_PATH, std::vector<std::string>(all.begin() + 1, all.end()), env);
        m_nPid = ::fork();
        if (m_nPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(command.Argv()[0], command.Argv(), command.Envp());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_nIn = in[1];
        m_nOut = out[0];
        m_nErr = err[0];
    }
    ~CDrivenRun()
    {
        if (m_nPid > 0 && !m_status) {
            ::kill(m_nPid, SIGKILL);
            ::waitpid(m_nPid, nullptr, 0);
        }
        for (int fd : {m_nIn, m_nOut, m_nErr})
            if (fd >= 0)
                ::close(fd);
    }
    void Send(const std::string& line) { EXPECT_GT(::write(m_nIn, (line + '\n').data(), line.size() + 1), 0); }
    // Reads until the program ends (its status) or the time is up (nullopt), handing
    // each whole line on as it comes: (true for standard error, the line).
    std::optional<int> Drive(const std::function<void(bool, const std::string&)>& onLine, int timeoutMs,
                             const std::function<void()>& meanwhile = [] {})
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string partial[2];
        while (Clock::now() < end && (m_nOut >= 0 || m_nErr >= 0)) {
            meanwhile();
            pollfd p[2] = {{m_nOut, POLLIN, 0}, {m_nErr, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char bytes[4096];
                const ssize_t n = ::read(p[i].fd, bytes, sizeof bytes);
                if (n <= 0) {
                    ::close(p[i].fd);
                    (i ? m_nErr : m_nOut) = -1;
                    continue;
                }
                partial[i].append(bytes, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = partial[i].find('\n')) != std::string::npos;) {
                    const std::string line = partial[i].substr(0, nl);
                    partial[i].erase(0, nl + 1);
                    (i ? m_strErr : m_strOut) += line + '\n';
                    onLine(i == 1, line);
                }
            }
        }
        int status = 0;
        if (m_nOut >= 0 || ::waitpid(m_nPid, &status, 0) != m_nPid)
            return std::nullopt;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }
    const std::string& Out() const { return m_strOut; }
    const std::string& Err() const { return m_strErr; }

private:
    pid_t m_nPid = -1;
    int m_nIn = -1, m_nOut = -1, m_nErr = -1;
    std::optional<int> m_status;
    std::string m_strOut, m_strErr;
};

// Four simulated terminals, each with its own serial number, as COM1..COM4 of one
// port folder; the slots file names them as slots A..D.
class Slots : public ::testing::Test {
protected:
    void StartSims(const std::vector<std::string>& serials, const std::vector<std::string>& extra = {})
    {
        m_strDir = m_dir.path();
        fs::create_directories(m_strDir + "/ports");
        for (std::size_t i = 0; i < serials.size(); ++i) {
            auto sim = std::make_unique<CSimProcess>();
            std::vector<std::string> args = {"--serial", serials[i], "--card-delay", "200"};
            args.insert(args.end(), extra.begin(), extra.end());
            ASSERT_FALSE(sim->Start(args, {{"DORVA4_ENTRY_CODE", kEntryCode}}, static_cast<int>(i) + 1).empty());
            fs::create_symlink(sim->Device(), m_strDir + "/ports/COM" + std::to_string(i + 1));
            m_sims.push_back(std::move(sim));
        }
    }
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string path = m_strDir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Slots A.. on COM1.. in order, then these more.
    std::string Tray(std::size_t count, const std::string& more = {}) const
    {
        std::string list;
        for (std::size_t i = 0; i < count; ++i)
            list += std::string(list.empty() ? "" : ", ") + "{\"name\": \"" + char('A' + i) + "\", \"port\": \"COM" +
                     std::to_string(i + 1) + "\"}";
        return Write("tray.json", "{\"station\": \"line-3\", \"slots\": [" + list + more + "]}");
    }
    std::map<std::string, std::string> Env() const
    {
        return {{"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"QT_QPA_PLATFORM", ""},
                {"DORVA4_SLOTS", ""},
                {"DORVA4_PORT_DIR", m_strDir + "/ports"},
                {"DORVA4_LOG_DIR", m_strDir + "/log"},
                {"DORVA4_ENTRY_CODE", kEntryCode}};
    }
    CToolRun Run(const std::vector<std::string>& args, const std::string& input, int timeoutMs = 90000) const
    {
        CToolIo io;
        io.input = input;
        return RunTool(args, Env(), io, timeoutMs);
    }
    std::vector<std::string> Received(std::size_t sim) const
    {
        std::vector<std::string> names;
        for (const SimLine& l : m_sims[sim]->Lines())
            if (l.direction == "recv")
                names.push_back(l.name);
        return names;
    }

    struct CTempDir {
        CTempDir()
        {
            char name[] = "/tmp/dorva4-slots-XXXXXX";
            m_strPath = ::mkdtemp(name);
        }
        ~CTempDir() { fs::remove_all(m_strPath); }
        const std::string& path() const { return m_strPath; }
        std::string m_strPath;
    } m_dir;
    std::string m_strDir;
    std::vector<std::unique_ptr<CSimProcess>> m_sims;
};

}  // namespace

// Each slot's lines, answers, reports, unit records and requests are its own unit's;
// an empty socket is an empty slot; the exit status is the worst slot's.
TEST_F(Slots, FourSlotsAtOnceEachItsOwnUnit)
{
    StartSims({"SN-A-0001", "SN-B-0002", "SN-C-0003", "SN-D-0004"});
    const std::string tray = Tray(4, ", {\"name\": \"E\", \"port\": \"COM5\"}");
    const CToolRun run = Run({"--slots", tray, "--run", "version,serial,buz1", "--confirm", "--prompts", "tsv",
                              "--report", m_strDir + "/unit.json", "--junit", m_strDir + "/unit.xml", "--operator", "kim"},
                             "A\ty\nB\ty\nC\tn\nD\tyes\n");
    EXPECT_EQ(run.status, 1) << run.out << run.err;   // C's operator said no
    const char* serials[] = {"SN-A-0001", "SN-B-0002", "SN-C-0003", "SN-D-0004"};
    for (int i = 0; i < 4; ++i) {
        const std::string slot(1, char('A' + i));
        const bool pass = slot != "C";
        EXPECT_EQ(Outcomes(run.out, slot), (std::vector<std::string>{"version PASS", "serial PASS",
                                                                     pass ? "buz1 PASS" : "buz1 FAIL",
                                                                     pass ? "run PASS" : "run FAIL"}))
            << slot << '\n' << run.out;
        const std::vector<std::string> summary = Summary(run.out, slot);
        ASSERT_EQ(summary.size(), 4u) << run.out;
        EXPECT_EQ(summary[0], pass ? "PASS" : "FAIL");
        EXPECT_EQ(summary[1], serials[i]);
        EXPECT_EQ(summary[2], "COM" + std::to_string(i + 1));
        EXPECT_EQ(summary[3], fs::canonical(m_sims[i]->Device()).string());
        // Its prompt on standard error, with its name first.
        EXPECT_NE(run.err.find(slot + "\tprompt\tbuz1\tconfirm\tdid the terminal sound buzzer signal 1?\n"),
                  std::string::npos)
            << run.err;
        // Its terminal got its own requests, once each: nothing of another slot's.
        EXPECT_EQ(Received(static_cast<std::size_t>(i)),
                  (std::vector<std::string>{"ENTRY", "VER", "SN", "BUZ01", "BUZ03", "END"}))
            << slot;
        const std::optional<CUnitRecord> record =
            UnitRecordFromJson(QByteArray::fromStdString(ReadAll(m_strDir + "/unit-" + slot + ".json")));
        ASSERT_TRUE(record) << slot;
        EXPECT_EQ(record->terminal.strSerial, serials[i]);
        EXPECT_EQ(record->strStation, "line-3");   // the slots file's station
        EXPECT_EQ(record->strOperator, "kim");
        // Which slot and socket it was tested in, and the device that was there.
        EXPECT_EQ(record->strSlot, slot);
        EXPECT_EQ(record->strFixture, "COM" + std::to_string(i + 1));
        EXPECT_NE(record->strDevice.find(fs::canonical(m_sims[i]->Device()).string()), std::string::npos);
        const std::string junit = ReadAll(m_strDir + "/unit-" + slot + ".xml");
        EXPECT_NE(junit.find("<property name=\"slot\" value=\"" + slot + "\"/>"), std::string::npos) << junit;
        EXPECT_NE(junit.find("<property name=\"fixture\" value=\"COM" + std::to_string(i + 1) + "\"/>"),
                  std::string::npos);
    }
    EXPECT_EQ(Summary(run.out, "E"), (std::vector<std::string>{"EMPTY", "", "COM5", "nothing at COM5"}));
    EXPECT_FALSE(fs::exists(m_strDir + "/unit-E.json"));
    EXPECT_FALSE(fs::exists(m_strDir + "/unit.json"));
    // One unit record and one CSV row per unit in the log folder, each with its slot.
    int records = 0;
    std::string csv;
    for (const auto& entry : fs::recursive_directory_iterator(m_strDir + "/log")) {
        records += entry.path().extension() == ".json";
        if (entry.path().extension() == ".csv" && entry.path().filename().string().starts_with("units-"))
            csv += ReadAll(entry.path().string());
    }
    EXPECT_EQ(records, 4);
    EXPECT_EQ(Lines(csv).size(), 5u) << csv;   // the header and four rows
    EXPECT_NE(Lines(csv)[0].find(",slot,fixture,device"), std::string::npos) << csv;
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(csv.find(std::string(",") + char('A' + i) + ",COM" + std::to_string(i + 1) + ","), std::string::npos)
            << csv;
}

// A slots file or option that cannot be used is a usage error naming the file and the
// fault, and nothing is sent to any terminal.
TEST_F(Slots, BadSlotsFilesAreUsageErrors)
{
    StartSims({"SN-A-0001"});
    const std::string good = Tray(1);
    const std::string unknown = Write("unknown.json", R"({"slots": [{"name": "A", "port": "COM1", "speed": 9600}]})");
    const std::string shared = Write("shared.json", R"({"slots": [{"name": "A", "port": "COM1"},
                                                                   {"name": "B", "port": "com1"}]})");
    // Two ways to one device: refused when the run binds them.
    const std::string sameDevice = Write("same.json", "{\"slots\": [{\"name\": \"A\", \"port\": \"COM1\"}, "
                                                      "{\"name\": \"B\", \"port\": \"" + m_sims[0]->Device() + "\"}]}");
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--slots", m_strDir + "/missing.json", "--run", "version"}, "slots file " + m_strDir + "/missing.json: cannot be read"},
        {{"--slots", unknown, "--run", "version"}, "slots file " + unknown + ": unknown key \"speed\" in slot 1"},
        {{"--slots", shared, "--run", "version"}, "slots file " + shared + ": slots A and B are on one socket (com1)"},
        {{"--slots", sameDevice, "--run", "version"}, "slots file " + sameDevice + ": slots A and B are both bound to"},
        {{"--slots", good, "--run", "version", "--port", "COM1"}, "--slots and --port do not go together"},
        {{"--slots", good, "--run", "version", "--report", "-"}, "--report - does not go with slots"},
        {{"--slots", good}, "--slots belongs to a station run"},
        {{"--list-ports", "--slots", unknown}, "slots file " + unknown + ": unknown key"},
        {{"--list-ports", "--slots", good, "--json"}, "leave out --json"},
    };
    for (const auto& c : cases) {
        const CToolRun run = Run(c.args, "");
        EXPECT_EQ(run.status, 2) << c.said << '\n' << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.said;
    }
    EXPECT_EQ(m_sims[0]->TranscriptText().find("opened by the tool"), std::string::npos);
}

// --list-ports --slots: each slot's device now, empty sockets, and what each binding follows.
TEST_F(Slots, ListPortsShowsWhatEachSlotIsBoundTo)
{
    StartSims({"SN-A-0001", "SN-B-0002"});
    const std::string tray =
        Tray(1, ", {\"name\": \"B\", \"port\": \"" + m_strDir + "/ports/COM2\"}, {\"name\": \"C\", \"port\": \"COM7\"}, "
                "{\"name\": \"D\", \"port\": \"/dev/serial/by-path/pci-0000:00:14.0-usb-0:9.9:1.0-port0\"}, "
                "{\"name\": \"E\", \"port\": \"usb:9-9.9:1.0\"}");
    const CToolRun run = Run({"--list-ports", "--slots", tray}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string follows = "follows the adapter to any socket";
    const std::string socket = "bound to the socket: an adapter moved to another socket is not followed";
    EXPECT_EQ(Lines(run.out),
              (std::vector<std::string>{
                  "A\tCOM1\tCOM1\t" + fs::canonical(m_sims[0]->Device()).string() + '\t' + follows,
                  "B\t" + m_strDir + "/ports/COM2\t" + m_strDir + "/ports/COM2\t" +
                      fs::canonical(m_sims[1]->Device()).string() + '\t' + follows,
                  "C\tCOM7\tempty\tnothing at COM7\t" + follows,
                  "D\t/dev/serial/by-path/pci-0000:00:14.0-usb-0:9.9:1.0-port0\tempty\tnothing at "
                  "/dev/serial/by-path/pci-0000:00:14.0-usb-0:9.9:1.0-port0\t" + socket,
                  "E\tusb:9-9.9:1.0\tempty\tno adapter in the socket usb:9-9.9:1.0\t" + socket}));
    EXPECT_EQ(m_sims[0]->TranscriptText().find("opened by the tool"), std::string::npos);
}

// One slot asks at a time, however quickly the others reach their questions, and a
// wait for the turn is no TIMEOUT: the last slot waits longer than --confirm-timeout
// for its turn and still passes.
TEST_F(Slots, OneSlotAtATimeAtTheOperator)
{
    StartSims({"SN-A-0001", "SN-B-0002", "SN-C-0003", "SN-D-0004"});
    CDrivenRun run({"--slots", Tray(4), "--run", "version,buz1,led1", "--confirm", "--confirm-timeout", "2",
                    "--prompts", "tsv"},
                   Env());
    std::vector<std::string> asked;   // "slot step" of each question, in order
    std::optional<std::string> open;  // the slot asking now
    int overlaps = 0;
    Clock::time_point answerAt;
    const std::optional<int> status = run.Drive(
        [&](bool error, const std::string& line) {
            const std::vector<std::string> f = Fields(line);
            if (!error || f.size() < 3 || f[1] != "prompt")
                return;
            overlaps += open.has_value();
            open = f[0];
            asked.push_back(f[0] + ' ' + f[2]);
            answerAt = Clock::now() + std::chrono::milliseconds(900);   // the operator looks, then answers
        },
        120000,
        [&] {
            if (open && Clock::now() >= answerAt) {
                run.Send(*open + "\ty");
                open.reset();
            }
        });
    ASSERT_TRUE(status) << run.Out() << run.Err();
    EXPECT_EQ(*status, 0) << run.Out() << run.Err();
    EXPECT_EQ(overlaps, 0) << run.Err();
    EXPECT_EQ(asked.size(), 8u) << run.Err();
    for (const char* slot : {"A", "B", "C", "D"}) {
        EXPECT_EQ(Outcomes(run.Out(), slot),
                  (std::vector<std::string>{"version PASS", "buz1 PASS", "led1 PASS", "run PASS"}))
            << slot << '\n' << run.Out() << run.Err();
        EXPECT_NE(std::find(asked.begin(), asked.end(), std::string(slot) + " buz1"), asked.end());
        EXPECT_NE(std::find(asked.begin(), asked.end(), std::string(slot) + " led1"), asked.end());
    }
}

// A terminal that hangs (its simulator stopped by SIGSTOP) holds no other slot: the
// others finish while it still times out. A slot stopped from standard input is
// ABORTED with END sent, and the others go on.
TEST_F(Slots, HungTerminalHoldsNoOtherSlotAndOneSlotStops)
{
    StartSims({"SN-A-0001", "SN-B-0002", "SN-C-0003", "SN-D-0004"});
    // The loop test after the version gives the stop time to come before the queries.
    CDrivenRun run({"--slots", Tray(4), "--run", "version,loop,serial,swver", "--report", m_strDir + "/unit.json"},
                   Env());
    std::vector<std::string> ended;   // the slots whose run line came, in order
    const std::optional<int> status = run.Drive(
        [&](bool error, const std::string& line) {
            if (error)
                return;
            if (line.starts_with("C\tversion\t"))
                ::kill(m_sims[2]->Pid(), SIGSTOP);
            if (line.starts_with("B\tversion\t"))
                run.Send("B\tstop");
            const std::vector<std::string> f = Fields(line);
            if (f.size() > 1 && f[1] == "run")
                ended.push_back(f[0]);
        },
        120000);
    ::kill(m_sims[2]->Pid(), SIGCONT);
    ASSERT_TRUE(status) << run.Out() << run.Err();
    EXPECT_EQ(*status, 1) << run.Out() << run.Err();
    EXPECT_EQ(Outcomes(run.Out(), "A"),
              (std::vector<std::string>{"version PASS", "loop SENT", "serial PASS", "swver PASS", "run PASS"}));
    EXPECT_EQ(Outcomes(run.Out(), "D"), Outcomes(run.Out(), "A"));
    // The hung terminal's slot ends last, its unanswered requests timed out.
    ASSERT_EQ(ended.size(), 4u) << run.Out();
    EXPECT_EQ(ended.back(), "C") << run.Out();
    const std::vector<std::string> hung = Outcomes(run.Out(), "C");
    EXPECT_NE(std::find(hung.begin(), hung.end(), "serial TIMEOUT"), hung.end()) << run.Out();
    EXPECT_EQ(hung.back(), "run TIMEOUT") << run.Out();
    // The stopped slot: ABORTED, its terminal taken out of test mode.
    EXPECT_EQ(Outcomes(run.Out(), "B").back(), "run ABORTED") << run.Out();
    EXPECT_EQ(Received(1).back(), "END");
    const std::optional<CUnitRecord> stopped =
        UnitRecordFromJson(QByteArray::fromStdString(ReadAll(m_strDir + "/unit-B.json")));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->outcome, EUnitOutcome::Aborted);
}

// The same serial number in two slots at once: both units FAIL with a step
// "identity" that names the slots; the third slot is not touched.
TEST_F(Slots, SameSerialInTwoSlotsFailsBoth)
{
    StartSims({"SN-SAME-0001", "SN-C-0003", "SN-SAME-0001"});
    const CToolRun run = Run({"--slots", Tray(3), "--run", "version,serial", "--report", m_strDir + "/unit.json"}, "");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    for (const char* slot : {"A", "C"}) {
        EXPECT_EQ(Outcomes(run.out, slot),
                  (std::vector<std::string>{"version PASS", "serial PASS", "identity FAIL", "run FAIL"}))
            << run.out;
        const std::optional<CUnitRecord> record =
            UnitRecordFromJson(QByteArray::fromStdString(ReadAll(m_strDir + "/unit-" + slot + ".json")));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->outcome, EUnitOutcome::Fail);
        ASSERT_FALSE(record->steps.empty());
        EXPECT_EQ(record->steps.back().strName, "identity");
        EXPECT_EQ(record->steps.back().strError, std::string("the same serial number is in slots ") + slot + ", " +
                                                     (slot == std::string("A") ? "C" : "A") + " at once");
    }
    EXPECT_EQ(Outcomes(run.out, "B"), (std::vector<std::string>{"version PASS", "serial PASS", "run PASS"}));
}
