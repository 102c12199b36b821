// The line record of the real program against the simulated terminal: the monitor's
// table, the results history, Save as and the log on disk, with an entry code of
// our own that must never show in any of them.
#include "ControlIds.h"
#include "LineMonitorWindow.h"
#include "LineTableModel.h"
#include "ReadAll.h"
#include "SimProcess.h"
#include "UnitRecordJson.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace std::string_literals;

namespace {

constexpr const char* kCode = "Zq-secret-42!";   // 13 bytes, not the factory code
constexpr int kEnterMs = 8000;

// Sets an environment variable for one test, restoring it afterwards.
class CScopedEnv {
public:
    CScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~CScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A row as the monitor shows it, without its time.
std::string Expect(CLineRow::Kind kind, unsigned baud, const std::string& bytes, const std::string& what = {})
{
    CLineRow row;
    row.kind = kind;
    row.strPort = "COM1";
    row.nBaud = baud;
    row.strBytes = bytes;
    row.strWhat = what;
    const std::string line = row.PlainLine();
    return line.substr(line.find('\t') + 1);
}

std::string WithoutTime(const std::string& line)
{
    return line.substr(line.find('\t') + 1);
}

std::string HexOf(const std::string& bytes)
{
    CLineRow row;
    row.strBytes = bytes;
    return row.Hex();
}

}  // namespace

// A technician's typical run (entry at 38400, VERSION, IFM GOOD, LOOP TEST, END TEST
// MODE) with the monitor open: every chunk and every result, byte for byte, in order,
// the same in the table and in the log; the entry code nowhere.
TEST(EndToEndMonitor, TypicalRunRecordedWithoutTheEntryCode)
{
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    CScopedEnv code("DORVA4_ENTRY_CODE", kCode);
    CScopedEnv logDir("DORVA4_LOG_DIR", logs.path().toStdString());
    CSimProcess sim;
    ASSERT_FALSE(sim.Start({"--card-delay", "300"}, {{"DORVA4_ENTRY_CODE", kCode}}).empty());
    CScopedEnv ports("DORVA4_PORT_DIR", sim.Dir());

    std::vector<std::string> table;
    std::string saved;
    RunProgram([&](CWindowDriver& d) {
        CTestWindow& window = d.Window();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
        auto* monitor = window.findChild<CLineMonitorWindow*>();
        ASSERT_NE(monitor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor));
        auto* model = qobject_cast<CLineTableModel*>(monitor->View()->model());
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(monitor->LogStatus().startsWith(QStringLiteral("Line log: ") + logs.path()))
            << monitor->LogStatus().toStdString();

        ASSERT_TRUE(d.Choose(ctl::BaudBox, QStringLiteral("38400")));
        ASSERT_TRUE(d.Click(ctl::SetTestMode));
        ASSERT_TRUE(d.WaitUntil([&] { return d.TestMode() == 1; }, kEnterMs));
        ASSERT_TRUE(d.Click(ctl::Version));
        ASSERT_TRUE(d.Click(ctl::Ifm));
        ASSERT_TRUE(d.WaitUntil([&] { return d.Text(ctl::IcResultText) == "GOOD"; }, 5000));
        ASSERT_TRUE(d.WaitUntil([&] { return d.Text(ctl::IcResultText).isEmpty(); }, 5000));
        ASSERT_TRUE(d.Click(ctl::LoopTest));
        d.Wait(400);   // the last rows reach the table
        // The screenshot for the manual: the monitor after the run.
        monitor->grab().save(QDir(QStringLiteral(DORVA4_SCREENSHOT_DIR)).filePath(QStringLiteral("line_monitor.png")));
        ASSERT_TRUE(d.Click(ctl::EndTestMode));
        ASSERT_TRUE(d.WaitUntil([&] { return d.Enabled(ctl::SetTestMode); }, 3000));

        for (int i = 0; i < model->rowCount(); ++i)
            table.push_back(model->Row(i).PlainLine());
        const QString csv = logs.filePath(QStringLiteral("saved.csv"));
        const QString text = logs.filePath(QStringLiteral("saved.txt"));
        ASSERT_TRUE(monitor->SaveTo(csv, CLineMonitorWindow::Format::Csv));
        ASSERT_TRUE(monitor->SaveTo(text, CLineMonitorWindow::Format::PlainText));
        saved = ReadAll(csv.toStdString()) + ReadAll(text.toStdString());
    });

    using K = CLineRow::Kind;
    const std::string serial = "SIM0000000000001"s + "REV2"s + std::string(12, '\0');
    std::vector<std::string> expected = {
        Expect(K::Sent, 38400, "", "") ,
        Expect(K::Received, 38400, "DORVA4 TEST MODE"),
        Expect(K::Result, 38400, "DORVA4 TEST MODE", "SW version"),
        Expect(K::Sent, 115200, "VER"),
        Expect(K::Received, 115200, "DORVA4 V1.02 SIM"),
        Expect(K::Result, 115200, "DORVA4 V1.02 SIM", "Version"),
        Expect(K::Sent, 115200, "IFM"),
        Expect(K::Received, 115200, "GOOD"),
        Expect(K::Result, 115200, "GOOD", "IC card"),
        Expect(K::Sent, 115200, "SWV"),
        Expect(K::Received, 115200, "SW 2.15"),
        Expect(K::Result, 115200, "SW 2.15", "SW version"),
        Expect(K::Sent, 115200, "VER"),
        Expect(K::Received, 115200, "DORVA4 V1.02 SIM"),
        Expect(K::Result, 115200, "DORVA4 V1.02 SIM", "Version"),
        Expect(K::Sent, 115200, "SN\0"s),
        Expect(K::Received, 115200, serial),
        Expect(K::Result, 115200, "SIM0000000000001 / REV2", "Serial number"),
    };
    expected[0] = "COM1\t38400\t→ sent\t\t(entry code, 13 bytes)";
    for (const char* request : {"BUZ01", "BUZ02", "BUZ03", "BUZ04", "LED0*", "LED00", "LED0*", "LED00", "LED0*",
                                "LED00", "LED0*", "LED00", "BUZ03", "END"})
        expected.push_back(Expect(K::Sent, 115200, request));

    std::vector<std::string> shown;
    for (const std::string& line : table)
        shown.push_back(WithoutTime(line));
    EXPECT_EQ(shown, expected) << sim.TranscriptText();

    // The log has the same rows, times included, one a line.
    QDir folder(logs.path());
    const QStringList files = folder.entryList({QStringLiteral("line-*.log")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    const std::string log = ReadAll(folder.filePath(files[0]).toStdString());
    std::string expectedLog;
    for (const std::string& line : table)
        expectedLog += line + "\n";
    EXPECT_EQ(log, expectedLog);

    // The session is one unit record, with the steps as clicked, and one CSV row.
    QStringList records;
    for (QDirIterator it(folder.filePath(QStringLiteral("units")), {QStringLiteral("*.json")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        records << it.next();
    ASSERT_EQ(records.size(), 1) << records.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(records[0].endsWith(QStringLiteral("-SIM0000000000001.json"))) << records[0].toStdString();
    const std::string json = ReadAll(records[0].toStdString());
    const std::optional<CUnitRecord> unit = UnitRecordFromJson(QByteArray::fromStdString(json));
    ASSERT_TRUE(unit) << json;
    EXPECT_EQ(unit->strPort, "COM1");
    EXPECT_EQ(unit->nEntryBaud, 38400);
    // Judged against the window's full test: what was not done or not confirmed is missing.
    EXPECT_EQ(unit->outcome, EUnitOutcome::Incomplete);
    EXPECT_EQ(unit->strPlan, "full test");
    EXPECT_EQ(unit->strError, "not run: serial, swver, buz1, buz2, buz3, buz4, led1, led2, led3, led4, ledalloff, "
                              "ledallon, msr; not confirmed: loop");
    EXPECT_EQ(unit->terminal.strBanner, "DORVA4 TEST MODE");
    EXPECT_EQ(unit->terminal.strVersion, "DORVA4 V1.02 SIM");
    EXPECT_EQ(unit->terminal.strSwVersion, "SW 2.15");
    EXPECT_EQ(unit->terminal.strSerial, "SIM0000000000001");
    EXPECT_EQ(unit->terminal.strRevision, "REV2");
    std::vector<std::string> steps;
    for (const CUnitStep& step : unit->steps)
        steps.push_back(step.strName + " " + UnitOutcomeName(step.outcome) + " " + step.strValue);
    // Nobody confirms the loop test's outputs in the window: they went out, SENT.
    EXPECT_EQ(steps, (std::vector<std::string>{"version PASS DORVA4 V1.02 SIM", "ifm PASS GOOD", "loop SENT "}));
    EXPECT_EQ(unit->steps[1].strReply, "GOOD");
    const QStringList csvs = folder.entryList({QStringLiteral("units-*.csv")}, QDir::Files);
    ASSERT_EQ(csvs.size(), 1);
    const std::string units = ReadAll(folder.filePath(csvs[0]).toStdString());
    EXPECT_NE(units.find(",COM1,SIM0000000000001,DORVA4 V1.02 SIM,SW 2.15,GOOD,,0,1,INCOMPLETE,"), std::string::npos)
        << units;
    EXPECT_NE(units.find(",full test,,,"), std::string::npos) << units;   // no slot, no fixture

    // The code never shows: not as text, not as hex, in the table, saved files, log or records.
    std::string everything = log + saved + json + units;
    for (const std::string& line : table)
        everything += line;
    EXPECT_EQ(everything.find(kCode), std::string::npos);
    EXPECT_EQ(everything.find(HexOf(kCode)), std::string::npos);
    EXPECT_EQ(everything.find(HexOf("Zq-se")), std::string::npos);
    // ...while the terminal did get it and entered test mode.
    EXPECT_TRUE(sim.WaitFor([](const SimLine& l) { return l.Is("recv", "ENTRY"); }, 1000));
}
