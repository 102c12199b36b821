// Station runs: the real DORVA4_Test on the command line, with no display, against
// the simulated terminal; and the same clicks in the window and on the command line.
#include "ControlIds.h"
#include "IsoTime.h"
#include "ReadAll.h"
#include "SerialReply.h"
#include "SimProcess.h"
#include "ToolProcess.h"
#include "UnitRecordJson.h"
#include "UnitSteps.h"
#include "WindowDriver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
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
    std::string why = {};   // the fifth field: why a step did not pass
    bool operator==(const CStepLine&) const = default;
};
void PrintTo(const CStepLine& l, std::ostream* os)
{
    *os << l.step << ' ' << l.outcome << " '" << l.value << "'";
    if (!l.why.empty())
        *os << " (" << l.why << ")";
}

// "step<TAB>OUTCOME<TAB>value<TAB>N ms[<TAB>why]" lines, without their times.
std::vector<CStepLine> StepLines(const std::string& out)
{
    std::vector<CStepLine> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '\t');)
            fields.push_back(field);
        EXPECT_TRUE(fields.size() == 4 || fields.size() == 5) << line;
        EXPECT_TRUE(fields.size() >= 4 && fields[3].ends_with(" ms")) << line;
        if (fields.size() >= 3)
            lines.push_back({fields[0], fields[1], fields[2], fields.size() == 5 ? fields[4] : std::string()});
    }
    return lines;
}

// The unit records and the CSV rows under a log folder (units/<day>/*.json, units-<day>.csv).
struct CUnitFilesFound {
    std::vector<CUnitRecord> records;
    std::vector<std::string> rows;   // without the header
};
CUnitFilesFound UnitFilesIn(const std::string& logFolder)
{
    CUnitFilesFound found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".json") {
            const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(entry.path().string())));
            EXPECT_TRUE(record) << entry.path();
            if (record)
                found.records.push_back(*record);
        } else if (name.starts_with("units-") && entry.path().extension() == ".csv") {
            std::istringstream in(ReadAll(entry.path().string()));
            std::string line;
            std::getline(in, line);   // the header
            while (std::getline(in, line))
                found.rows.push_back(line.substr(0, line.find('\r')));
        }
    }
    return found;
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
        return Run(args, CToolIo{}, {}, timeoutMs, signal, when);
    }
    CToolRun Run(std::vector<std::string> args, const CToolIo& io, std::map<std::string, std::string> env = {},
                 int timeoutMs = 60000, int signal = 0, const std::string& when = {})
    {
        env.merge(std::map<std::string, std::string>{{"DISPLAY", ""},
                                                     {"WAYLAND_DISPLAY", ""},
                                                     {"QT_QPA_PLATFORM", ""},
                                                     {"DORVA4_PORT_DIR", m_sim->Dir()},
                                                     {"DORVA4_LOG_DIR", File("log")},
                                                     {"DORVA4_ENTRY_CODE", kEntryCode}});
        return RunTool(args, env, io, timeoutMs, signal, when);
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
                              "version=" + kVersion, "--expect", "serial=" + kSerial, "--expect", "revision=" + kRevision});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // Outputs nobody confirmed are SENT: they fail nothing and check nothing.
    const std::vector<CStepLine> expected = {
        {"version", "PASS", kVersion}, {"serial", "PASS", kSerial + " / " + kRevision}, {"swver", "PASS", kSwVersion},
        {"buz1", "SENT", ""},          {"buz2", "SENT", ""},    {"buz3", "SENT", ""},     {"buz4", "SENT", ""},
        {"led1", "SENT", ""},          {"led2", "SENT", ""},    {"led3", "SENT", ""},     {"led4", "SENT", ""},
        {"ledalloff", "SENT", ""},     {"ledallon", "SENT", ""}, {"ifm", "PASS", "GOOD"}, {"msr", "PASS", "GOOD"},
        {"loop", "SENT", ""},          {"run", "PASS", ""}};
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
    EXPECT_EQ(record->outcome, EUnitOutcome::Pass);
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
        EXPECT_EQ(UnitOutcomeName(step.outcome), expected[i].outcome);
        EXPECT_EQ(step.strValue, expected[i].value);
        EXPECT_EQ(step.strError, "");
        EXPECT_EQ(step.expected.has_value(), i == 0);
        EXPECT_GE(step.nStartWallMs, previousEnd);
        EXPECT_GE(step.nDurationMs, 0);
        previousEnd = step.nStartWallMs + step.nDurationMs;
    }
    EXPECT_EQ(record->steps[0].expected, kVersion);
    EXPECT_EQ(record->expectedSerial, kSerial);
    EXPECT_EQ(record->expectedRevision, kRevision);
    // The terminal's replies as they came.
    EXPECT_EQ(record->steps[0].strReply, kVersion);
    EXPECT_EQ(record->steps[1].strReply, SerialReply(kSerial, kRevision));
    EXPECT_EQ(record->steps[13].strReply, "GOOD");
    EXPECT_EQ(record->steps[3].strReply, "");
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
    for (const auto& entry : std::filesystem::recursive_directory_iterator(File("log")))   // the units too
        if (entry.is_regular_file())
            log += ReadAll(entry.path().string());
    EXPECT_NE(log.find("(entry code, " + std::to_string(kEntryCode.size()) + " bytes)"), std::string::npos) << log;
    EXPECT_NE(log.find("SW version: " + kSwVersion), std::string::npos) << "results are logged as in the window";
    for (const std::string* text : {&run.out, &run.err, static_cast<const std::string*>(&log)}) {
        EXPECT_EQ(text->find(kEntryCode), std::string::npos) << *text;
        EXPECT_EQ(text->find("stn-code"), std::string::npos);
    }
    for (const char* file : {"unit.json", "unit.xml"})
        EXPECT_EQ(ReadAll(File(file)).find("stn-code"), std::string::npos) << file;

    // The unit is kept beside the line log as the window keeps its units: the same record, and a CSV row.
    const CUnitFilesFound units = UnitFilesIn(File("log"));
    ASSERT_EQ(units.records.size(), 1u);
    EXPECT_EQ(UnitRecordToJson(units.records[0]), UnitRecordToJson(*record));
    ASSERT_EQ(units.rows.size(), 1u);
    EXPECT_NE(units.rows[0].find(",COM1," + kSerial + "," + kVersion + "," + kSwVersion + ",GOOD,GOOD,10,1,PASS"),
              std::string::npos)
        << units.rows[0];
}

// The exit-status table, row by row, with the step lines each run prints. Usage
// errors and a port that cannot be opened send nothing at all. (Each usage error
// is read from the command line directly in tests/ui/test_command_line.cpp, and
// the output files' checks in test_station_services: here one of each runs whole.)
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
         {{"version", "PASS", kVersion}, {"ifm", "FAIL", "FAIL", "reply \"FAIL E21\""}, {"buz1", "SENT", ""},
          {"run", "FAIL", ""}},
         "insert an IC card (15 s)", true},
        {"outputs only", {}, {"--run", "buz1,led1"}, 0,
         {{"buz1", "SENT", ""}, {"led1", "SENT", ""}, {"run", "PASS", ""}}, "", true},
        {"card timeout", {"--verdict", "none"}, {"--run", "msr"}, 1,
         {{"msr", "TIMEOUT", "Timeout"}, {"run", "TIMEOUT", ""}}, "swipe a magnetic stripe card (15 s)", true},
        {"--expect mismatch", {}, {"--run", "swver,version", "--expect", "swver=SW 9.99"}, 1,
         {{"swver", "FAIL", kSwVersion, "expected \"SW 9.99\""}, {"version", "PASS", kVersion}, {"run", "FAIL", ""}},
         "", true},
        {"--expect serial= compares the serial number alone", {}, {"--run", "serial", "--expect", "serial=" + kSerial}, 0,
         {{"serial", "PASS", kSerial + " / " + kRevision}, {"run", "PASS", ""}}, "", true},
        {"--expect serial= mismatch", {}, {"--run", "serial", "--expect", "serial=SIM0000000000002"}, 1,
         {{"serial", "FAIL", kSerial + " / " + kRevision,
           "expected serial number \"SIM0000000000002\", read \"" + kSerial + "\""},
          {"run", "FAIL", ""}},
         "", true},
        {"--expect revision= mismatch", {}, {"--run", "serial", "--expect", "serial=" + kSerial, "--expect", "revision=REV3"},
         1, {{"serial", "FAIL", kSerial + " / " + kRevision, "expected revision \"REV3\", read \"REV2\""}, {"run", "FAIL", ""}},
         "", true},
        {"a serial field holding the label's separator", {"--serial", "AB / CD"}, {"--run", "serial"}, 0,
         {{"serial", "PASS", "AB / CD / " + kRevision}, {"run", "PASS", ""}}, "", true},
        {"no serial number", {"--serial", ""}, {"--run", "serial"}, 1,
         {{"serial", "FAIL", " / " + kRevision, "the reply holds no serial number"}, {"run", "FAIL", ""}}, "", true},
        {"no reply", {"--version", ""}, {"--run", "version"}, 1,
         {{"version", "TIMEOUT", "", "no reply"}, {"run", "TIMEOUT", ""}}, "", true},
        {"missing port", {}, {"--run", "version", "--port", "COM9"}, 3, {{"run", "ERROR", ""}},
         "Cannot open the serial port COM9", false},
        {"unknown step", {}, {"--run", "version,bogus"}, 2, {}, "unknown step 'bogus'", false},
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

// Ctrl+C, SIGTERM or SIGHUP (an ssh session dropping) while the operator is asked for a card: the wait ends at once,
// the reader is told to stop (0x04), test mode is left, and the record says ABORTED.
TEST_F(Station, InterruptedCardWaitCancelsAndLeavesTestMode)
{
    const struct {
        int signal;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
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
        EXPECT_EQ(record->outcome, EUnitOutcome::Aborted);
        EXPECT_EQ(record->strError, std::string("interrupted (") + c.name + ")");
        ASSERT_EQ(record->steps.size(), 2u);
        EXPECT_EQ(record->steps[0].outcome, EUnitOutcome::Pass);
        EXPECT_EQ(record->steps[1].strName, "ifm");
        EXPECT_EQ(record->steps[1].outcome, EUnitOutcome::Aborted);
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
    // The step and the record name the reason the link gave.
    const std::string lost = "COM1 (" + m_sim->Dir() + "/COM1) was disconnected";
    EXPECT_EQ(StepLines(run.out), (std::vector<CStepLine>{{"loop", "ERROR", "", lost}, {"run", "ERROR", ""}})) << run.out;
    EXPECT_NE(run.err.find("the line to COM1 failed"), std::string::npos) << run.err;
    const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outcome, EUnitOutcome::Error);
    EXPECT_EQ(record->strError, lost);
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
        EXPECT_EQ(record->outcome, EUnitOutcome::Error);
        EXPECT_EQ(record->strError, "the terminal did not answer the entry code");
        // The entry failure is a step of its own, so that step listings show it.
        ASSERT_EQ(record->steps.size(), 1u);
        EXPECT_EQ(record->steps[0].strName, "entry");
        EXPECT_EQ(record->steps[0].outcome, EUnitOutcome::Error);
        EXPECT_EQ(record->steps[0].strError, "the terminal did not answer the entry code");
        EXPECT_EQ(record->terminal.strBanner, "");
        const std::string junit = ReadAll(File("unit.xml"));
        EXPECT_NE(junit.find("message=\"the terminal did not answer the entry code\""), std::string::npos) << junit;
        const std::string entryCase = "<testcase name=\"entry\"";
        EXPECT_EQ(junit.find(entryCase, junit.find(entryCase) + 1), std::string::npos) << "one entry case\n" << junit;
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
    for (const auto& entry : std::filesystem::recursive_directory_iterator(File("log")))   // the units too
        if (entry.is_regular_file())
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
            if (entry.is_regular_file())   // the day's line log; the units are in a folder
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
// terminal, and both keep the same unit record and CSV row, each as this test expects
// them from what the simulator sends (not as the code under test judges them).
TEST_F(Station, SameClicksAsTheWindowGiveTheSameUnitRecord)
{
    const std::vector<std::string> steps = {"version", "serial", "swver", "buz2", "led3", "ifm", "ledallon", "swver"};
    struct CWant {
        const char* name;
        EUnitOutcome outcome;
        std::string value, reply, error;
    };
    const std::vector<CWant> want = {
        {"version", EUnitOutcome::Pass, kVersion, kVersion, ""},
        {"serial", EUnitOutcome::Pass, kSerial + " / " + kRevision, SerialReply(kSerial, kRevision), ""},
        {"swver", EUnitOutcome::Pass, kSwVersion, kSwVersion, ""},
        {"buz2", EUnitOutcome::Sent, "", "", ""},
        {"led3", EUnitOutcome::Sent, "", "", ""},
        {"ifm", EUnitOutcome::Fail, "FAIL", "FAIL E21", "FAIL E21"},   // the reader's own words
        {"ledallon", EUnitOutcome::Sent, "", "", ""},
        {"swver", EUnitOutcome::Pass, kSwVersion, kSwVersion, ""},
    };
    const auto check = [&](const CUnitRecord& r, const char* who) {
        SCOPED_TRACE(who);
        EXPECT_EQ(r.strPort, "COM1");
        EXPECT_EQ(r.nEntryBaud, 38400);
        EXPECT_EQ(r.outcome, EUnitOutcome::Fail);
        EXPECT_EQ(r.strError, "");
        EXPECT_EQ(r.terminal.strSerial, kSerial);
        EXPECT_EQ(r.terminal.strRevision, kRevision);
        EXPECT_EQ(r.terminal.strVersion, kVersion);
        EXPECT_EQ(r.terminal.strSwVersion, kSwVersion);
        EXPECT_EQ(r.terminal.strBanner, kBanner);
        ASSERT_EQ(r.steps.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.steps[i].strName, want[i].name);
            EXPECT_EQ(r.steps[i].outcome, want[i].outcome);
            EXPECT_EQ(r.steps[i].strValue, want[i].value);
            EXPECT_EQ(r.steps[i].strReply, want[i].reply);
            EXPECT_EQ(r.steps[i].strError, want[i].error);
        }
    };
    // A CSV row without its two times, its plan (the window's, the run's: checked here)
    // and what follows it: no slot or fixture, and the device of each one's simulator.
    const auto withoutTimes = [](const std::string& row, const std::string& plan) {
        const std::size_t port = row.find(',', row.find(',') + 1);
        const std::size_t at = row.find(',' + plan + ",,,/dev/");
        EXPECT_NE(at, std::string::npos) << row;
        return row.substr(port, at - port);
    };
    const std::string runPlan = "\"run:version,serial,swver,buz2,led3,ifm,ledallon,swver\"";

    StartSim({"--card-delay", "200", "--verdict", "fail"});
    const std::string windowLog = File("window-log");
    ::setenv("DORVA4_PORT_DIR", m_sim->Dir().c_str(), 1);
    ::setenv("DORVA4_ENTRY_CODE", kEntryCode.c_str(), 1);
    ::setenv("DORVA4_LOG_DIR", windowLog.c_str(), 1);
    RunProgram([&](CWindowDriver& d) { TestUnitInWindow(d, steps); });
    ASSERT_FALSE(HasFatalFailure());
    ::unsetenv("DORVA4_ENTRY_CODE");
    ::unsetenv("DORVA4_LOG_DIR");
    const std::vector<std::string> windowReceived = Received();
    const CUnitFilesFound window = UnitFilesIn(windowLog);

    StartSim({"--card-delay", "200", "--verdict", "fail"});
    std::string list;
    for (const std::string& name : steps)
        list += (list.empty() ? "" : ",") + name;
    const CToolRun run = Run({"--run", list, "--port", "COM1", "--baud", "38400"});
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(Received(), windowReceived) << m_sim->TranscriptText();
    const CUnitFilesFound station = UnitFilesIn(File("log"));

    ASSERT_EQ(window.records.size(), 1u);
    ASSERT_EQ(station.records.size(), 1u);
    check(window.records[0], "window");
    check(station.records[0], "station");
    ASSERT_EQ(window.rows.size(), 1u);
    ASSERT_EQ(station.rows.size(), 1u);
    EXPECT_EQ(withoutTimes(station.rows[0], runPlan), withoutTimes(window.rows[0], "full test"));
    const std::string fixed = ",COM1," + kSerial + "," + kVersion + "," + kSwVersion + ",FAIL,,3,0,FAIL,";
    EXPECT_EQ(withoutTimes(station.rows[0], runPlan).substr(0, fixed.size()), fixed);   // then the station and the operator
    EXPECT_EQ(window.records[0].strPlan, "full test");
    EXPECT_EQ(station.records[0].strPlan, "run:version,serial,swver,buz2,led3,ifm,ledallon,swver");
}

// The operator confirms each output on standard input: y PASS, n FAIL, no answer in
// time TIMEOUT; an answer that is neither is asked again. The loop test asks once.
TEST_F(Station, ConfirmedOutputs)
{
    StartSim();
    CToolIo io;
    io.input = "y\nmaybe\nn\n";
    io.bKeepInputOpen = true;   // then nobody answers
    const CToolRun run = Run({"--run", "buz1,led1,loop,version", "--port", "COM1", "--confirm", "--confirm-timeout", "1",
                              "--report", File("unit.json")},
                             io);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(StepLines(run.out), (std::vector<CStepLine>{{"buz1", "PASS", ""},
                                                          {"led1", "FAIL", "", "the operator answered no"},
                                                          {"loop", "TIMEOUT", "", "no answer within 1 s"},
                                                          {"version", "PASS", kVersion},
                                                          {"run", "FAIL", ""}}))
        << run.out;
    const std::string prompts = "buz1: did the terminal sound buzzer signal 1? [y/n]\n"
                                "led1: did LED 1 light? [y/n]\n"
                                "led1: did LED 1 light? [y/n]\n"
                                "loop: did the terminal sound buzzer signals 1 to 4, then blink all LEDs four times? [y/n]\n";
    EXPECT_EQ(run.err, prompts);
    const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
    ASSERT_TRUE(record);
    ASSERT_EQ(record->steps.size(), 4u);
    EXPECT_EQ(record->steps[1].strError, "the operator answered no");
    EXPECT_EQ(record->steps[2].outcome, EUnitOutcome::Timeout);
    EXPECT_EQ(Received().back(), "115200 END");

    // Machine-readable prompts, cards among them; standard input ending answers nothing more.
    StartSim({"--card-delay", "100"});
    io = {};
    io.input = "y\n";
    const CToolRun tsv = Run({"--run", "buz1,ifm,led1", "--port", "COM1", "--confirm", "--prompts", "tsv"}, io);
    EXPECT_EQ(tsv.status, 1) << tsv.out << tsv.err;
    EXPECT_EQ(tsv.err, "prompt\tbuz1\tconfirm\tdid the terminal sound buzzer signal 1?\n"
                       "prompt\tifm\tcard\tinsert an IC card\n"
                       "prompt\tled1\tconfirm\tdid LED 1 light?\n");
    EXPECT_EQ(StepLines(tsv.out), (std::vector<CStepLine>{{"buz1", "PASS", ""},
                                                          {"ifm", "PASS", "GOOD"},
                                                          {"led1", "TIMEOUT", "", "standard input ended without an answer"},
                                                          {"run", "TIMEOUT", ""}}))
        << tsv.out;
}

// --scan: the unit's label is read before anything is sent, and the terminal's
// serial number must be the label's.
TEST_F(Station, ScannedLabel)
{
    const struct {
        const char* what;
        std::vector<std::string> sim;
        std::string input;
        int status;
        CStepLine serial;
        const char* label;
    } cases[] = {
        {"the same", {}, kSerial + "\r\n", 0, {"serial", "PASS", kSerial + " / " + kRevision}, "SIM0000000000001"},
        {"another", {}, "SIM0000000000009\n", 1,
         {"serial", "FAIL", kSerial + " / " + kRevision,
          "serial number \"" + kSerial + "\" is not the label's \"SIM0000000000009\""},
         "SIM0000000000009"},
        {"an empty line first", {}, "\n" + kSerial + "\n", 0, {"serial", "PASS", kSerial + " / " + kRevision},
         "SIM0000000000001"},
        {"a serial holding the label's separator", {"--serial", "AB / CD"}, "AB / CD\n", 0,
         {"serial", "PASS", "AB / CD / " + kRevision}, "AB / CD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartSim(c.sim);
        CToolIo io;
        io.input = c.input;
        const CToolRun run = Run({"--run", "serial", "--port", "COM1", "--scan", "--report", File("unit.json")}, io);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(StepLines(run.out), (std::vector<CStepLine>{c.serial, {"run", c.status ? "FAIL" : "PASS", ""}}));
        EXPECT_EQ(run.err.rfind("scan the serial label\n", 0), 0u) << run.err;
        const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->strLabelSerial, c.label);
        EXPECT_EQ(record->terminal.strSerial + " / " + record->terminal.strRevision, c.serial.value);
    }

    // A scanner's line that is not complete yet: nothing starts.
    StartSim();
    CToolIo io;
    io.input = "SIM00000";
    io.bKeepInputOpen = true;
    const CToolRun run = Run({"--run", "serial", "--port", "COM1", "--scan", "--prompts", "tsv"}, io, {}, 2500);
    EXPECT_EQ(run.status, -1) << "still waiting for the line's end";
    EXPECT_EQ(run.err, "prompt\tlabel\tscan\tscan the serial label\n");
    EXPECT_FALSE(PortOpened()) << m_sim->TranscriptText();
}

// A plan from a file: its steps in its order, its expectations, the operator's
// confirmations, the label and operator it requires; who and where from the settings.
TEST_F(Station, APlanRunsItsStepsWithItsExpectationsConfirmationsAndRequirements)
{
    StartSim();
    const std::string plan = R"({"name": "end of line", "steps": ["buz1", "version", "serial", "led1"],
 "expect": {"version": ")" + kVersion + R"(", "revision": ")" + kRevision + R"("},
 "require": ["label", "operator"]})";
    std::ofstream(File("eol.json"), std::ios::binary) << plan;
    CToolIo io;
    io.input = kSerial + "\ny\ny\n";   // the label, then two yeses
    const std::map<std::string, std::string> who = {{"DORVA4_OPERATOR", "lee"}, {"DORVA4_STATION", "bench-9"}};
    const CToolRun run = Run({"--plan", File("eol.json"), "--port", "COM1", "--report", File("unit.json"), "--junit",
                              File("unit.xml")},
                             io, who);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(StepLines(run.out), (std::vector<CStepLine>{{"buz1", "PASS", ""},
                                                          {"version", "PASS", kVersion},
                                                          {"serial", "PASS", kSerial + " / " + kRevision},
                                                          {"led1", "PASS", ""},
                                                          {"run", "PASS", ""}}));
    EXPECT_EQ(run.err, "scan the serial label\n"
                       "buz1: did the terminal sound buzzer signal 1? [y/n]\n"
                       "led1: did LED 1 light? [y/n]\n");
    std::vector<std::string> received;
    for (const std::string& r : Received())
        received.push_back(r.substr(r.find(' ') + 1));
    EXPECT_EQ(received, (std::vector<std::string>{"ENTRY", "BUZ01", "VER", "SN", "LED01", "BUZ03", "END"}))
        << m_sim->TranscriptText();

    const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outcome, EUnitOutcome::Pass);
    EXPECT_EQ(record->strPlan, "end of line");
    EXPECT_EQ(record->strPlanDigest,
              QCryptographicHash::hash(QByteArray::fromStdString(plan), QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(record->planSteps, (std::vector<std::string>{"buz1", "version", "serial", "led1"}));
    EXPECT_EQ(record->strLabelSerial, kSerial);
    EXPECT_EQ(record->expectedRevision, std::optional<std::string>(kRevision));
    EXPECT_EQ(record->strOperator, "lee");
    EXPECT_EQ(record->strStation, "bench-9");
    const std::string junit = ReadAll(File("unit.xml"));
    EXPECT_NE(junit.find("<property name=\"plan\" value=\"end of line\"/>"), std::string::npos) << junit;
    const CUnitFilesFound found = UnitFilesIn(File("log"));
    ASSERT_EQ(found.rows.size(), 1u);
    EXPECT_NE(found.rows[0].find(",PASS,bench-9,lee,end of line,,,"), std::string::npos) << found.rows[0];

    // --station and --operator win over the settings.
    StartSim();
    const CToolRun named =
        Run({"--run", "version", "--port", "COM1", "--report", File("unit.json"), "--station", "s1", "--operator", "o1"},
            CToolIo{}, who);
    ASSERT_EQ(named.status, 0) << named.out << named.err;
    const std::optional<CUnitRecord> namedRecord =
        UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
    ASSERT_TRUE(namedRecord);
    EXPECT_EQ(namedRecord->strStation, "s1");
    EXPECT_EQ(namedRecord->strOperator, "o1");
    EXPECT_EQ(namedRecord->strPlan, "run:version");
}

// A terminal swapped mid-run splits the run into two units, each without some of the
// plan's steps: INCOMPLETE, never a pass, exit status 1.
TEST_F(Station, APlanWhoseStepsDidNotAllRunIsIncomplete)
{
    StartSim({"--swapped-serial", "SIM0000000000002"});
    std::ofstream(File("plan.json"), std::ios::binary)
        << R"({"name": "two reads", "steps": ["serial", "version", "serial", "swver"], "confirm": false})";
    const CToolRun run = Run({"--plan", File("plan.json"), "--port", "COM1", "--report", File("unit.json"), "--junit",
                              File("unit.xml")});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<CStepLine> lines = StepLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines.back(), (CStepLine{"run", "INCOMPLETE", ""}));
    const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->terminal.strSerial, "SIM0000000000002");
    EXPECT_EQ(record->outcome, EUnitOutcome::Incomplete);
    EXPECT_EQ(record->strError, "not run: version");
    // JUnit: the plan step that did not run is skipped.
    const std::string junit = ReadAll(File("unit.xml"));
    const std::size_t version = junit.find("<testcase name=\"version\"");
    ASSERT_NE(version, std::string::npos) << junit;
    EXPECT_NE(junit.find("<skipped message=\"not run: the unit ended INCOMPLETE\"/>", version), std::string::npos)
        << junit;
    const CUnitFilesFound found = UnitFilesIn(File("log"));
    ASSERT_EQ(found.records.size(), 2u);
    for (const CUnitRecord& unit : found.records)
        EXPECT_EQ(unit.outcome, EUnitOutcome::Incomplete) << unit.terminal.strSerial << " " << unit.strError;
}

// A plan that cannot be used is a usage error naming the file and its fault, with
// nothing sent; so are --plan beside --run, and a required operator nobody named.
TEST_F(Station, ABadPlanIsAUsageErrorAndNothingIsSent)
{
    StartSim();
    std::ofstream(File("bad.json"), std::ios::binary) << R"({"steps": ["version", "buz9"]})";
    std::ofstream(File("who.json"), std::ios::binary) << R"({"steps": ["version"], "require": ["operator"]})";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--plan", File("bad.json")}, "plan " + File("bad.json") + ": unknown step \"buz9\" in \"steps\""},
        {{"--plan", File("none.json")}, "plan " + File("none.json") + ": cannot be read"},
        {{"--plan", File("who.json")}, "the plan who requires an operator: give --operator NAME or set DORVA4_OPERATOR."},
        {{"--plan", File("who.json"), "--run", "version"}, "--plan and --run do not go together"},
        {{"--plan", File("who.json"), "--confirm"}, "--plan and --confirm do not go together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "COM1"});
        const CToolRun run = Run(args, CToolIo{}, {{"DORVA4_OPERATOR", ""}});
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(run.err.rfind("DORVA4_Test: " + c.message, 0), 0u) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_FALSE(PortOpened()) << m_sim->TranscriptText();
}

// The record files are written whole or not at all: a run killed mid-way and a disk
// that fills up at the end keep the earlier files; a closed standard output ends no
// run.
TEST_F(Station, RecordFilesAreWholeOrTheEarlierOnes)
{
    StartSim();
    const std::string earlierJson = "{\"earlier\": true}\n";
    const std::string earlierXml = "<earlier/>\n";
    const auto plant = [&] {
        std::ofstream(File("unit.json"), std::ios::binary) << earlierJson;
        std::ofstream(File("unit.xml"), std::ios::binary) << earlierXml;
    };
    // Every file in the folder named unit*: no temporary file is left behind.
    const auto unitFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_sim->Dir()))
            if (entry.path().filename().string().starts_with("unit"))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> both = {"unit.json", "unit.xml"};

    plant();
    CToolIo waiting;
    waiting.input = "";
    waiting.bKeepInputOpen = true;
    const CToolRun killed = Run({"--run", "version,buz1", "--port", "COM1", "--confirm", "--report", File("unit.json"),
                                 "--junit", File("unit.xml")},
                                waiting, {}, 60000, SIGKILL, "[y/n]");
    EXPECT_TRUE(killed.signalled);
    EXPECT_EQ(ReadAll(File("unit.json")), earlierJson);
    EXPECT_EQ(ReadAll(File("unit.xml")), earlierXml);
    EXPECT_EQ(unitFiles(), both);

    // A full disk: every write past 600 bytes fails (the log is off, so only the record is written).
    StartSim();
    plant();
    CToolIo full;
    full.nFileSizeLimit = 600;
    const CToolRun cut = Run({"--run", "version,buz1", "--port", "COM1", "--report", File("unit.json"), "--junit",
                              File("unit.xml")},
                             full, {{"DORVA4_LOG_DIR", "off"}});
    EXPECT_EQ(cut.status, 4) << cut.out << cut.err;
    EXPECT_NE(cut.err.find("cannot write " + File("unit.json")), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("cannot write " + File("unit.xml")), std::string::npos) << cut.err;
    EXPECT_EQ(ReadAll(File("unit.json")), earlierJson);
    EXPECT_EQ(ReadAll(File("unit.xml")), earlierXml);
    EXPECT_EQ(unitFiles(), both);
    EXPECT_EQ(Received().back(), "115200 END");

    // As `| head -1`: the step lines after the first go nowhere, the run goes on to its end.
    StartSim();
    CToolIo head;
    head.bCloseOutputAfterFirstLine = true;
    const CToolRun piped = Run({"--run", "version,buz1,led1,swver", "--port", "COM1", "--report", File("unit.json")}, head);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_FALSE(piped.signalled);
    EXPECT_TRUE(piped.out.starts_with("version\tPASS\t" + kVersion + "\t")) << piped.out;
    EXPECT_EQ(Received().back(), "115200 END");
    const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(File("unit.json"))));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->steps.size(), 4u);
}

namespace {
// "YYYY-MM-DD", today's local date, as the log folder's file names have it.
std::string Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

// Holds an exclusive lock on a file (made when missing) as another program of the
// bench would, until it goes.
class CHeldLock {
public:
    explicit CHeldLock(const std::string& file) : m_nFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        EXPECT_GE(m_nFd, 0) << file;
        EXPECT_EQ(::flock(m_nFd, LOCK_EX), 0) << file;
    }
    ~CHeldLock() { ::close(m_nFd); }
    CHeldLock(const CHeldLock&) = delete;
    CHeldLock& operator=(const CHeldLock&) = delete;

private:
    int m_nFd;
};

// Whether process `pid` has `file` open.
bool HasOpen(int pid, const std::filesystem::path& file)
{
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == file)
            return true;
    return false;
}
}  // namespace

// The log folder, the per-user folder (HOME), --report, --junit and the port folder
// in Korean and accented folders, in the C locale (where the standard library's wide
// conversions throw) and in UTF-8: the run tests the terminal, writes every file,
// and its unit reaches the unit store (--history finds it).
TEST_F(Station, PathsInAnyScriptAndLocale)
{
    namespace fs = std::filesystem;
    for (const char* locale : {"C", "C.UTF-8"})
        for (const std::string name : {"로그", "café"})
            for (const bool logDirSet : {false, true}) {
                SCOPED_TRACE(std::string(locale) + " " + name + (logDirSet ? " DORVA4_LOG_DIR" : " HOME"));
                StartSim();
                const fs::path base = fs::path(m_sim->Dir()) / name;
                fs::create_directories(base / "home");
                fs::create_directory_symlink(m_sim->Dir(), base / "포트");
                const fs::path log = logDirSet ? base / ("기록-" + name) : fs::path();
                const std::map<std::string, std::string> env = {
                    {"LC_ALL", locale},
                    {"HOME", (base / "home").string()},
                    {"XDG_DATA_HOME", ""},
                    {"DORVA4_LOG_DIR", logDirSet ? log.string() : std::string()},
                    {"DORVA4_PORT_DIR", (base / "포트").string()}};
                const CToolRun run = Run({"--run", "version,serial", "--port", "COM1", "--report",
                                          (base / "unit.json").string(), "--junit", (base / "unit.xml").string()},
                                         CToolIo{}, env);
                EXPECT_EQ(run.status, 0) << run.out << run.err;
                EXPECT_FALSE(run.signalled);
                EXPECT_EQ(Received().back(), "115200 END");
                EXPECT_TRUE(UnitRecordFromJson(QByteArray::fromStdString(ReadAll((base / "unit.json").string()))));
                EXPECT_NE(ReadAll((base / "unit.xml").string()).find("<testsuite"), std::string::npos);
                const CUnitFilesFound files = UnitFilesIn(logDirSet ? log.string() : (base / "home").string());
                EXPECT_EQ(files.records.size(), 1u);
                EXPECT_EQ(files.rows.size(), 1u);
                const CToolRun history = Run({"--history", kSerial}, CToolIo{}, env);
                EXPECT_EQ(history.status, 0) << history.err;
                EXPECT_NE(history.out.find("\tPASS\tstation"), std::string::npos) << history.out << history.err;
            }
}

// Another program holds the day's line log and CSV locked for the whole run: the run
// waits once per file, at most 2 s, says the rows are lost, and its unit still
// reaches the store. A signal while it waits ends the run at once, with nothing sent.
TEST_F(Station, ALockHeldElsewhereIsWaitedForOnceAndASignalEndsTheWait)
{
    namespace fs = std::filesystem;
    StartSim();
    fs::create_directories(File("log"));
    const fs::path lineLog = fs::path(File("log")) / ("line-" + Today() + ".log");
    {
        const CHeldLock logLock(lineLog.string());
        const CHeldLock csvLock(File("log") + "/units-" + Today() + ".csv");
        const CToolRun run = Run({"--run", "version,serial,swver,buz1,led1", "--port", "COM1"});
        EXPECT_EQ(run.status, 4) << "the unit's CSV row is lost\n" << run.out << run.err;
        EXPECT_LT(run.ms, 15000) << "two waits, not one a row";
        EXPECT_NE(run.err.find("Line log: rows lost: cannot write " + lineLog.string() +
                               ": another program holds it locked"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("units-" + Today() + ".csv: another program holds it locked"), std::string::npos)
            << run.err;
        EXPECT_EQ(Received().back(), "115200 END");
        const CToolRun history = Run({"--history", kSerial});
        EXPECT_NE(history.out.find("\tPASS\tstation"), std::string::npos) << history.out << history.err;
    }

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        StartSim();
        fs::create_directories(File("log"));
        const fs::path log = fs::path(File("log")) / ("line-" + Today() + ".log");
        const CHeldLock logLock(log.string());
        CToolIo io;
        io.signalWhen = [&log](int pid, long long) { return HasOpen(pid, log); };
        const CToolRun run = Run({"--run", "version", "--port", "COM1"}, io, {}, 60000, signal);
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_FALSE(run.signalled) << "the run ends by itself";
        ASSERT_GE(run.nSignalMs, 0);
        EXPECT_LT(run.ms - run.nSignalMs, 1000) << "the wait heard the signal";
        EXPECT_FALSE(PortOpened()) << m_sim->TranscriptText();
    }
}

// A signal that comes while END TEST MODE goes out, after every step was judged:
// the unit's outcome stands, and the exit status is that outcome's.
TEST_F(Station, ASignalDuringEndTestModeLeavesTheUnitsOutcome)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        StartSim();
        CToolIo io;
        io.signalWhen = [this](int, long long) {
            const std::vector<SimLine> lines = m_sim->Lines();
            return std::any_of(lines.begin(), lines.end(), [](const SimLine& l) { return l.Is("recv", "END"); });
        };
        const CToolRun run = Run({"--run", "version,serial", "--port", "COM1", "--report", "-"}, io, {}, 60000, signal);
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_GE(run.nSignalMs, 0) << "the signal came";
        const std::optional<CUnitRecord> record = UnitRecordFromJson(QByteArray::fromStdString(run.out));
        ASSERT_TRUE(record) << run.out;
        EXPECT_EQ(record->outcome, EUnitOutcome::Pass);
        EXPECT_NE(run.err.find("run\tPASS\t"), std::string::npos) << run.err;
        EXPECT_EQ(Received().back(), "115200 END");
    }
}

// A reply of 9 KB to VER, and one that never ends: what is still coming of it when
// the next request goes out never becomes that step's value.
TEST_F(Station, AFloodNeverBecomesTheNextStepsValue)
{
    const std::string serialValue = kSerial + " / " + kRevision;
    StartSim({"--version", std::string(9 * 1024, 'V')});
    const CToolRun nineKb = Run({"--run", "version,serial,swver", "--port", "COM1"});
    const std::vector<CStepLine> lines = StepLines(nineKb.out);
    ASSERT_EQ(lines.size(), 4u) << nineKb.out << nineKb.err;
    EXPECT_EQ(lines[0], (CStepLine{"version", "PASS", std::string(64, 'V')}));
    EXPECT_TRUE(lines[1].outcome != "PASS" || lines[1].value == serialValue) << lines[1].value;
    EXPECT_EQ(lines[1].value.find("VVVV"), std::string::npos) << lines[1].value;
    EXPECT_EQ(lines[2], (CStepLine{"swver", "PASS", kSwVersion})) << "the line is quiet again";

    StartSim({"--flood-after", "VER"});
    const CToolRun endless = Run({"--run", "version,serial,swver", "--port", "COM1"});
    const std::vector<CStepLine> flooded = StepLines(endless.out);
    ASSERT_EQ(flooded.size(), 4u) << endless.out << endless.err;
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_NE(flooded[i].outcome, "PASS") << flooded[i].step << " " << flooded[i].value;
        EXPECT_EQ(flooded[i].value.find("FLOOD"), std::string::npos) << flooded[i].value;
    }
    EXPECT_EQ(endless.status, 1) << endless.err;
    EXPECT_EQ(Received().back(), "115200 END");
}
