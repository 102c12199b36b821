// Station runs: the real DORVA4_Test on the command line, with no display, against
// the simulated terminal; and the same clicks in the window and on the command line.
#include "ControlIds.h"
#include "IsoTime.h"
#include "SimProcess.h"
#include "ToolProcess.h"
#include "UnitRecordJson.h"
#include "UnitSteps.h"
#include "WindowDriver.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// Not the factory code: whatever the outputs hold of it would be found.
const std::string kEntryCode = "Qz7!stn-code";
const std::string kVersion = "DORVA4 V1.02 SIM";   // the simulator's defaults
const std::string kSerial = "SIM0000000000001";
const std::string kRevision = "REV2";
const std::string kSwVersion = "SW 2.15";
const std::string kBanner = "DORVA4 TEST MODE";

struct CStepLine {
    std::string step, outcome, value;
    bool operator==(const CStepLine&) const = default;
};
void PrintTo(const CStepLine& l, std::ostream* os)
{
    *os << l.step << ' ' << l.outcome << " '" << l.value << "'";
}

// "step<TAB>OUTCOME<TAB>value<TAB>N ms" lines, without their times.
std::vector<CStepLine> StepLines(const std::string& out)
{
    std::vector<CStepLine> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '\t');)
            fields.push_back(field);
        EXPECT_EQ(fields.size(), 4u) << line;
        EXPECT_TRUE(fields.size() == 4 && fields[3].ends_with(" ms")) << line;
        if (fields.size() >= 3)
            lines.push_back({fields[0], fields[1], fields[2]});
    }
    return lines;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Station : public ::testing::Test {
protected:
    void StartSim(std::vector<std::string> args = {})
    {
        m_sim = std::make_unique<CSimProcess>();   // a fresh terminal, transcript and folder
        ASSERT_FALSE(m_sim->Start(args, {{"DORVA4_ENTRY_CODE", kEntryCode}}).empty());
    }
    std::string File(const char* name) const { return m_sim->Dir() + "/" + name; }

    // No display of any kind: a station run must not need one.
    CToolRun Run(std::vector<std::string> args, int timeoutMs = 60000, int signal = 0, const std::string& when = {})
    {
        return RunTool(args,
                       {{"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""},
                        {"QT_QPA_PLATFORM", ""},
                        {"DORVA4_PORT_DIR", m_sim->Dir()},
                        {"DORVA4_LOG_DIR", File("log")},
                        {"DORVA4_ENTRY_CODE", kEntryCode}},
                       timeoutMs, signal, when);
    }

    // Requests the terminal received, as "<baud> <name>".
    std::vector<std::string> Received() const
    {
        std::vector<std::string> out;
        for (const SimLine& l : m_sim->Lines())
            if (l.direction == "recv")
                out.push_back(std::to_string(l.baud) + " " + l.name + (l.Ignored() ? " ignored" : ""));
        return out;
    }
    bool PortOpened() const { return m_sim->TranscriptText().find("opened by the tool") != std::string::npos; }

    std::unique_ptr<CSimProcess> m_sim;
};

}  // namespace

// Every step against a good terminal: the step lines, the record and the JUnit file
// field by field, what the terminal received, and no trace of the entry code.
TEST_F(Station, EveryStepPassesAndIsRecorded)
{
    StartSim({"--card-delay", "200"});
    const CToolRun run = Run({"--run", "all", "--port", "COM1", "--baud", "57600", "--report", File("unit.json"),
                              "--junit", File("unit.xml"), "--operator", "kim", "--station", "bench-7", "--expect",
                              "version=" + kVersion, "--expect", "serial=" + kSerial + " / " + kRevision});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const std::vector<CStepLine> expected = {
        {"version", "PASS", kVersion}, {"serial", "PASS", kSerial + " / " + kRevision}, {"swver", "PASS", kSwVersion},
        {"buz1", "PASS", ""},          {"buz2", "PASS", ""},    {"buz3", "PASS", ""},     {"buz4", "PASS", ""},
        {"led1", "PASS", ""},          {"led2", "PASS", ""},    {"led3", "PASS", ""},     {"led4", "PASS", ""},
        {"ledalloff", "PASS", ""},     {"ledallon", "PASS", ""}, {"ifm", "PASS", "GOOD"}, {"msr", "PASS", "GOOD"},
        {"loop", "PASS", ""},          {"run", "PASS", ""}};
    EXPECT_EQ(StepLines(run.out), expected);
    EXPECT_NE(run.err.find("insert an IC card (15 s)\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("swipe a magnetic stripe card (15 s)\n"), std::string::npos) << run.err;

    // The terminal heard the window's requests: entry at 57600, the rest at 115200, END last.
    const std::vector<std::string> received = Received();
    ASSERT_GE(received.size(), 5u) << m_sim->TranscriptText();
    EXPECT_EQ(received.front(), "57600 ENTRY");
    EXPECT_EQ(std::vector<std::string>(received.begin() + 1, received.begin() + 4),
              (std::vector<std::string>{"115200 VER", "115200 SN", "115200 SWV"}));
    EXPECT_EQ(std::vector<std::string>(received.end() - 2, received.end()),
              (std::vector<std::string>{"115200 BUZ03", "115200 END"}));
    for (const std::string& r : received)
        EXPECT_EQ(r.find("ignored"), std::string::npos) << r;

    // The record.
    QString error;
    const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))), &error);
    ASSERT_TRUE(record) << error.toStdString();
    EXPECT_EQ(record->strTool, "DORVA4_Test");
    EXPECT_EQ(record->strToolVersion, DORVA4_VERSION);
    EXPECT_EQ(record->strStation, "bench-7");
    EXPECT_EQ(record->strOperator, "kim");
    EXPECT_EQ(record->strPort, "COM1");
    // As the port box's tooltip names it: the device, then the port folder's link to it.
    EXPECT_EQ(record->strDevice, m_sim->Device() + " (through " + m_sim->Dir() + "/COM1)");
    EXPECT_EQ(record->nEntryBaud, 57600);
    EXPECT_EQ(record->outcome, UnitOutcome::Pass);
    EXPECT_EQ(record->strError, "");
    EXPECT_GE(record->nEndWallMs - record->nStartWallMs, 8000);   // the loop alone takes 5.5 s
    EXPECT_LE(record->nEndWallMs - record->nStartWallMs, run.ms);
    EXPECT_EQ(record->terminal.strVersion, kVersion);
    EXPECT_EQ(record->terminal.strSerial, kSerial);
    EXPECT_EQ(record->terminal.strRevision, kRevision);
    EXPECT_EQ(record->terminal.strSwVersion, kSwVersion);
    EXPECT_EQ(record->terminal.strBanner, kBanner);
    ASSERT_EQ(record->steps.size(), 16u);
    long long previousEnd = record->nStartWallMs;
    for (std::size_t i = 0; i < record->steps.size(); ++i) {
        const CUnitStep& step = record->steps[i];
        SCOPED_TRACE(step.strName);
        EXPECT_EQ(step.strName, expected[i].step);
        EXPECT_EQ(step.outcome, UnitOutcome::Pass);
        EXPECT_EQ(step.strValue, expected[i].value);
        EXPECT_EQ(step.strError, "");
        EXPECT_EQ(step.expected.has_value(), i < 2);
        EXPECT_GE(step.nStartWallMs, previousEnd);
        EXPECT_GE(step.nDurationMs, 0);
        previousEnd = step.nStartWallMs + step.nDurationMs;
    }
    EXPECT_EQ(record->steps[0].expected, kVersion);
    EXPECT_GE(record->steps[13].nDurationMs, 150);    // the card's 200 ms
    EXPECT_GE(record->steps[15].nDurationMs, 5500);   // the loop's eleven 500 ms waits
    EXPECT_LE(previousEnd, record->nEndWallMs);

    // The JUnit file.
    QXmlStreamReader xml(QByteArray::fromStdString(ReadAll(File("unit.xml"))));
    std::vector<std::string> cases;
    int problems = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"testsuite") {
            EXPECT_TRUE(xml.attributes().value(QStringLiteral("name")).toString().startsWith(
                QString::fromStdString(kSerial + " ")));
            EXPECT_EQ(xml.attributes().value(QStringLiteral("tests")).toString(), QStringLiteral("17"));
            EXPECT_EQ(xml.attributes().value(QStringLiteral("failures")).toString(), QStringLiteral("0"));
            EXPECT_EQ(xml.attributes().value(QStringLiteral("errors")).toString(), QStringLiteral("0"));
            EXPECT_EQ(ParseIsoTime(xml.attributes().value(QStringLiteral("timestamp")).toString()),
                      record->nStartWallMs);
        } else if (xml.name() == u"testcase") {
            cases.push_back(xml.attributes().value(QStringLiteral("name")).toString().toStdString());
        } else if (xml.name() == u"failure" || xml.name() == u"error") {
            ++problems;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(problems, 0);
    ASSERT_EQ(cases.size(), 17u);
    EXPECT_EQ(cases[0], "entry");
    for (std::size_t i = 1; i < cases.size(); ++i)
        EXPECT_EQ(cases[i], expected[i - 1].step);

    // The entry code went to the terminal, and nowhere else: not in the outputs, not in the log.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(File("log")))
        log += ReadAll(entry.path().string());
    EXPECT_NE(log.find("(entry code, " + std::to_string(kEntryCode.size()) + " bytes)"), std::string::npos) << log;
    EXPECT_NE(log.find("SW version: " + kSwVersion), std::string::npos) << "results are logged as in the window";
    for (const std::string* text : {&run.out, &run.err, static_cast<const std::string*>(&log)}) {
        EXPECT_EQ(text->find(kEntryCode), std::string::npos) << *text;
        EXPECT_EQ(text->find("stn-code"), std::string::npos);
    }
    for (const char* file : {"unit.json", "unit.xml"})
        EXPECT_EQ(ReadAll(File(file)).find("stn-code"), std::string::npos) << file;
}

// The exit-status table, row by row, with the step lines each run prints. Usage
// errors and a port that cannot be opened send nothing at all.
TEST_F(Station, ExitStatusAndOutcomes)
{
    const struct {
        const char* what;
        std::vector<std::string> sim;
        std::vector<std::string> args;
        int status;
        std::vector<CStepLine> lines;
        const char* err;   // standard error holds this
        bool lineUsed;
    } cases[] = {
        {"IC card FAIL", {"--verdict", "fail", "--card-delay", "100"}, {"--run", "version,ifm,buz1"}, 1,
         {{"version", "PASS", kVersion}, {"ifm", "FAIL", "FAIL"}, {"buz1", "PASS", ""}, {"run", "FAIL", ""}},
         "insert an IC card (15 s)", true},
        {"card timeout", {"--verdict", "none"}, {"--run", "msr"}, 1,
         {{"msr", "TIMEOUT", "Timeout"}, {"run", "TIMEOUT", ""}}, "swipe a magnetic stripe card (15 s)", true},
        {"--expect mismatch", {}, {"--run", "swver,version", "--expect", "swver=SW 9.99"}, 1,
         {{"swver", "FAIL", kSwVersion}, {"version", "PASS", kVersion}, {"run", "FAIL", ""}}, "", true},
        {"no reply", {"--version", ""}, {"--run", "version"}, 1,
         {{"version", "TIMEOUT", ""}, {"run", "TIMEOUT", ""}}, "", true},
        {"missing port", {}, {"--run", "version", "--port", "COM9"}, 3, {{"run", "ERROR", ""}},
         "Cannot open the serial port COM9", false},
        {"unknown step", {}, {"--run", "version,bogus"}, 2, {}, "unknown step 'bogus'", false},
        {"empty step", {}, {"--run", "version,,buz1"}, 2, {}, "empty step name", false},
        {"bad baud rate", {}, {"--run", "version", "--baud", "9600"}, 2, {}, "bad baud rate '9600'", false},
        {"--expect for a step without a reply", {}, {"--run", "ifm", "--expect", "ifm=GOOD"}, 2, {},
         "shows no reply", false},
        {"--expect for a step not run", {}, {"--run", "swver", "--expect", "version=X"}, 2, {}, "not in --run", false},
        {"--expect without =", {}, {"--run", "version", "--expect", "version"}, 2, {}, "STEP=TEXT", false},
        {"no port", {}, {"--run", "version", "--port", ""}, 2, {}, "needs --port", false},
        {"run option without --run", {}, {"--baud", "57600"}, 2, {}, "add --run", false},
        {"unknown option", {}, {"--run", "version", "--bogus"}, 2, {}, "bogus", false},
        {"report folder missing", {}, {"--run", "version", "--report", "/nonexistent/unit.json"}, 2, {},
         "cannot write /nonexistent/unit.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartSim(c.sim);
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--port") == args.end() && args.front() == "--run") {
            args.push_back("--port");
            args.push_back("COM1");
        }
        const CToolRun run = Run(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_FALSE(run.signalled);
        EXPECT_EQ(StepLines(run.out), c.lines) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(PortOpened(), c.lineUsed) << m_sim->TranscriptText();
        if (c.lineUsed) {
            ASSERT_FALSE(Received().empty());
            EXPECT_EQ(Received().back(), "115200 END") << "test mode is always left";
        }
    }
}

// Ctrl+C or SIGTERM while the operator is asked for a card: the wait ends at once,
// the reader is told to stop (0x04), test mode is left, and the record says ABORTED.
TEST_F(Station, InterruptedCardWaitCancelsAndLeavesTestMode)
{
    const struct {
        int signal;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim({"--verdict", "none"});
        const CToolRun run = Run({"--run", "version,ifm,version", "--port", "COM1", "--report", "-"}, 60000, c.signal,
                                 "insert an IC card");
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_FALSE(run.signalled) << "the run ends by itself, after leaving test mode";

        const std::vector<std::string> expected = {"115200 ENTRY", "115200 VER", "115200 IFM", "115200 CANCEL",
                                                   "115200 BUZ03", "115200 END"};
        EXPECT_EQ(Received(), expected) << m_sim->TranscriptText();
        const std::vector<SimLine> lines = m_sim->Lines();
        long long ifm = -1, cancel = -1;
        for (const SimLine& l : lines) {
            ifm = l.Is("recv", "IFM") ? l.ms : ifm;
            cancel = l.Is("recv", "CANCEL") ? l.ms : cancel;
        }
        EXPECT_LE(cancel - ifm, 3000) << "the 15 s wait was cut short";

        // With --report -, the record alone is on standard output; the step lines go to standard error.
        QString error;
        const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(run.out), &error);
        ASSERT_TRUE(record) << error.toStdString() << run.out;
        EXPECT_EQ(record->outcome, UnitOutcome::Aborted);
        EXPECT_EQ(record->strError, std::string("interrupted (") + c.name + ")");
        ASSERT_EQ(record->steps.size(), 2u);
        EXPECT_EQ(record->steps[0].outcome, UnitOutcome::Pass);
        EXPECT_EQ(record->steps[1].strName, "ifm");
        EXPECT_EQ(record->steps[1].outcome, UnitOutcome::Aborted);
        EXPECT_LE(record->steps[1].nDurationMs, 3000);
        EXPECT_NE(run.err.find("ifm\tABORTED\t"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("run\tABORTED\t"), std::string::npos) << run.err;
    }
}

// The terminal goes away in the middle of the loop test: that step is ERROR, no
// further step runs, and the exit status says the line failed.
TEST_F(Station, LineLostMidRunIsAnError)
{
    StartSim();
    CToolRun run;
    std::thread tool([&] { run = Run({"--run", "loop,version", "--port", "COM1", "--report", File("unit.json")}); });
    const bool looping = m_sim->WaitFor([](const SimLine& l) { return l.Is("recv", "BUZ02"); }, 20000).has_value();
    m_sim->Quit();
    tool.join();
    ASSERT_TRUE(looping) << m_sim->TranscriptText();
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_EQ(StepLines(run.out), (std::vector<CStepLine>{{"loop", "ERROR", ""}, {"run", "ERROR", ""}})) << run.out;
    EXPECT_NE(run.err.find("the line to COM1 failed"), std::string::npos) << run.err;
    const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outcome, UnitOutcome::Error);
    EXPECT_EQ(record->strError, "the line to COM1 failed");
}

// A terminal that does not answer the entry code (a dead line, a loopback plug) passes
// nothing: no step runs, test mode is left, the unit is ERROR and the exit status 3.
// An echo of the code alone is no answer. --allow-silent-entry runs the steps anyway.
TEST_F(Station, NoAnswerToTheEntryCodeIsNoPass)
{
    const struct {
        const char* what;
        std::vector<std::string> sim;
    } cases[] = {
        {"silent", {"--banner", ""}},
        {"only an echo", {"--banner", "", "--echo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartSim(c.sim);
        const CToolRun run = Run({"--run", "serial,buz1,led1,loop", "--port", "COM1", "--report", File("unit.json"),
                                  "--junit", File("unit.xml")});
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_EQ(StepLines(run.out), (std::vector<CStepLine>{{"run", "ERROR", ""}})) << run.out;
        EXPECT_EQ(run.out.find("PASS"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("the terminal did not answer the entry code"), std::string::npos) << run.err;
        // No step was sent; test mode was left.
        std::vector<std::string> received;
        for (const std::string& r : Received())
            received.push_back(r.substr(r.find(' ') + 1));
        EXPECT_EQ(received, (std::vector<std::string>{"ENTRY", "BUZ03", "END"})) << m_sim->TranscriptText();

        const std::optional<CUnitRecord> record =
            UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->outcome, UnitOutcome::Error);
        EXPECT_EQ(record->strError, "the terminal did not answer the entry code");
        EXPECT_TRUE(record->steps.empty());
        EXPECT_EQ(record->terminal.strBanner, "");
        const std::string junit = ReadAll(File("unit.xml"));
        EXPECT_NE(junit.find("message=\"the terminal did not answer the entry code\""), std::string::npos) << junit;
        EXPECT_EQ(junit.find("stn-code"), std::string::npos);
    }

    StartSim({"--banner", ""});
    const CToolRun run = Run({"--run", "version,buz1", "--port", "COM1", "--allow-silent-entry"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<CStepLine> lines = StepLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], (CStepLine{"version", "PASS", kVersion}));
}

// On a line that echoes, the entry code comes back ahead of the banner: the banner
// is the answer, and the code is in no output, record or log.
TEST_F(Station, AnEchoedEntryCodeIsNoBannerAndIsKeptNowhere)
{
    StartSim({"--echo"});
    const CToolRun run =
        Run({"--run", "buz1", "--port", "COM1", "--report", File("unit.json"), "--junit", File("unit.xml")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(m_sim->TranscriptText().find("entry code echoed"), std::string::npos) << m_sim->TranscriptText();
    const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->terminal.strBanner, kBanner);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(File("log")))
        log += ReadAll(entry.path().string());
    const std::string echoed = "(entry code, " + std::to_string(kEntryCode.size()) + " bytes) " + kBanner;
    EXPECT_NE(log.find("← received\t"), std::string::npos) << log;
    EXPECT_NE(log.find(echoed), std::string::npos) << log;
    for (const std::string& text : {run.out, run.err, log, ReadAll(File("unit.json")), ReadAll(File("unit.xml"))})
        EXPECT_EQ(text.find("stn-code"), std::string::npos) << text;
}

// A reply longer than the reply buffer keeps what fits; its rest is dropped (and
// logged as such), never read by the next step as its own reply. An endless stream
// holds no step beyond the drop's bound.
TEST_F(Station, ALongReplyDoesNotSpillIntoTheNextStep)
{
    const auto reply = [](std::size_t size) {
        std::string bytes = "V";
        while (bytes.size() < size - 1)
            bytes += static_cast<char>('a' + bytes.size() % 26);
        return bytes + "X";   // the last byte: the one that spilled
    };
    const std::string serialValue = kSerial + " / " + kRevision;
    for (const std::size_t size : {std::size_t{65}, std::size_t{100}, std::size_t{4096}}) {
        SCOPED_TRACE(size);
        const std::string version = reply(size);
        StartSim({"--version", version});
        const CToolRun run = Run({"--run", "version,serial", "--port", "COM1"});
        EXPECT_EQ(StepLines(run.out), (std::vector<CStepLine>{{"version", "PASS", version.substr(0, 64)},
                                                              {"serial", "PASS", serialValue},
                                                              {"run", "PASS", ""}}))
            << run.out << run.err;
        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(File("log")))
            log += ReadAll(entry.path().string());
        const std::size_t dropped = log.find("← dropped\t");
        ASSERT_NE(dropped, std::string::npos) << log;
        const std::size_t end = log.find('\n', dropped);
        EXPECT_EQ(log.substr(end - 1, 1), "X") << "the dropped row ends with the reply's last byte";
    }

    StartSim({"--flood-after", "VER"});
    const CToolRun run = Run({"--run", "version,serial,buz1", "--port", "COM1"}, 60000);
    EXPECT_FALSE(run.signalled);
    EXPECT_LT(run.ms, 30000) << "each receive ends within its bound";
    const std::vector<CStepLine> lines = StepLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
    EXPECT_EQ(lines[0].value.substr(0, kVersion.size()), kVersion);
    EXPECT_EQ(lines[0].value.size(), 64u);
    ASSERT_FALSE(Received().empty());
    EXPECT_EQ(Received().back(), "115200 END") << "test mode is left in spite of the stream";
}

// The same clicks in the window and on the command line: the same requests reach the
// terminal, and the steps show the same values with the same outcomes.
TEST_F(Station, SameClicksAsTheWindow)
{
    const std::vector<std::string> steps = {"version", "serial", "swver", "buz2", "led3", "ifm", "ledallon", "swver"};

    StartSim({"--card-delay", "200"});
    ::setenv("DORVA4_PORT_DIR", m_sim->Dir().c_str(), 1);
    ::setenv("DORVA4_ENTRY_CODE", kEntryCode.c_str(), 1);
    std::vector<CStepLine> window;
    RunProgram([&](CWindowDriver& d) {
        ASSERT_TRUE(d.Choose(ctl::PortBox, QStringLiteral("COM1")));
        ASSERT_TRUE(d.Choose(ctl::BaudBox, QStringLiteral("38400")));
        ASSERT_TRUE(d.Click(ctl::SetTestMode));
        ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 1; }, 8000));
        for (const std::string& name : steps) {
            const CUnitStepInfo& step = *FindUnitStep(name);
            ASSERT_TRUE(d.Click(step.button)) << name;
            std::string value;
            if (step.kind == UnitStepKind::Card) {
                ASSERT_TRUE(d.WaitUntil([&] { return !d.Text(step.label).startsWith(u"Wait"); }, 20000));
                value = d.Text(step.label).toStdString();
                ASSERT_TRUE(d.WaitUntil([&] { return d.Text(step.label).isEmpty(); }, 5000));
            } else if (step.label) {
                value = d.Text(step.label).toStdString();
            }
            window.push_back({name, UnitOutcomeName(JudgeStep(step, value, std::nullopt, false)), value});
        }
        ASSERT_TRUE(d.Click(ctl::EndTestMode));
        ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 0; }, 5000));
    });
    ::unsetenv("DORVA4_ENTRY_CODE");
    const std::vector<std::string> windowReceived = Received();

    StartSim({"--card-delay", "200"});
    std::string list;
    for (const std::string& name : steps)
        list += (list.empty() ? "" : ",") + name;
    const CToolRun run = Run({"--run", list, "--port", "COM1", "--baud", "38400"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<CStepLine> station = StepLines(run.out);
    ASSERT_FALSE(station.empty());
    station.pop_back();   // the run's own line
    EXPECT_EQ(station, window);
    EXPECT_EQ(Received(), windowReceived) << m_sim->TranscriptText();
}
