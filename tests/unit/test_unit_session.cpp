// A window's test-mode sessions as unit records (from the events the window reports),
// and how they are written beside the line log.
#include "ReadAll.h"
#include "ControlIds.h"
#include "TerminalText.h"
#include "TimeZone.h"
#include "ReplyRules.h"
#include "SerialReply.h"
#include "UnitFiles.h"
#include "UnitRecordJson.h"
#include "SessionFixture.h"
#include "UnitSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
// Windows decodes the terminal's text with the ANSI code page unless told otherwise;
// the texts here follow the UTF-8 rules.
[[maybe_unused]] const bool s_bUtf8 = SetTextEncoding("utf-8");
#endif

TEST(UnitSession, ASessionIsOneRecordWithTheStepsAsClickedAndTheTerminalAsRead)
{
    CSessionFixture f;
    f.Click(ctl::Version, 0, false);   // before test mode: no session, no step
    f.Enter();
    f.Query(ctl::Version, ctl::VersionText, "DORVA4 V1.02");
    f.Query(ctl::SerialNumber, ctl::SerialText, "SN0001 / REV-A", kSn0001);
    f.Query(ctl::Version, ctl::VersionText, "DORVA4 V1.02");   // twice: twice in the record
    f.Query(ctl::SwVer, ctl::SwVersionText, "");                // no reply
    f.Click(ctl::Buz2);
    // A card: the click only sends; the verdict shows later, after another click.
    f.CardClick(ctl::Ifm, ctl::IcResultText, kWaitIcCard);
    f.Click(ctl::Led1);
    f.now += 2000;
    f.Verdict(ctl::IcResultText, "FAIL", "FAIL E21");   // the label shows less than came
    f.Click(ctl::LoopTest, 6000);
    ASSERT_TRUE(f.written.empty());
    f.Click(ctl::EndTestMode);

    ASSERT_EQ(f.written.size(), 1u);
    const CUnitRecord& r = f.written[0];
    EXPECT_EQ(r.strPort, "COM1");
    EXPECT_EQ(r.strDevice, "/dev/ttyUSB0");
    EXPECT_EQ(r.nEntryBaud, 38400);
    EXPECT_EQ(r.strStation, "bench-3");
    EXPECT_EQ(r.nStartWallMs, kStart);
    EXPECT_EQ(r.nEndWallMs, f.now);
    EXPECT_EQ(r.terminal.strBanner, "DORVA4 TEST MODE");
    EXPECT_EQ(r.terminal.strVersion, "DORVA4 V1.02");
    EXPECT_EQ(r.terminal.strSerial, "SN0001");
    EXPECT_EQ(r.terminal.strRevision, "REV-A");
    EXPECT_EQ(r.terminal.strSwVersion, "");
    // Outputs nobody confirmed are SENT, not PASS.
    EXPECT_EQ(StepNames(r), (std::vector<std::string>{"version=PASS:DORVA4 V1.02", "serial=PASS:SN0001 / REV-A",
                                                      "version=PASS:DORVA4 V1.02", "swver=TIMEOUT:", "buz2=SENT:",
                                                      "ifm=FAIL:FAIL", "led1=SENT:", "loop=SENT:"}));
    // The terminal's own words beside what the labels showed.
    EXPECT_EQ(r.steps[0].strReply, "DORVA4 V1.02");
    EXPECT_EQ(r.steps[1].strReply, kSn0001);
    EXPECT_EQ(r.steps[3].strReply, "");
    EXPECT_EQ(r.steps[5].strReply, "FAIL E21");
    EXPECT_EQ(r.steps[5].nDurationMs, 2000);   // from the click to the verdict
    EXPECT_EQ(r.steps[7].nDurationMs, 6000);
    EXPECT_EQ(r.outcome, EUnitOutcome::Fail);
}

TEST(UnitSession, AnotherSerialNumberStartsANewUnitWithTheStepThatReadIt)
{
    CSessionFixture f;
    f.Enter();
    f.Query(ctl::SerialNumber, ctl::SerialText, "SN0001 / REV-A", kSn0001);
    f.Query(ctl::SerialNumber, ctl::SerialText, "SN0001 / REV-A", kSn0001);   // same terminal
    f.Query(ctl::Version, ctl::VersionText, "V1");
    const long long swap = f.now;
    f.Query(ctl::SerialNumber, ctl::SerialText, "SN0002 / REV-B", SerialReply("SN0002", "REV-B"));
    f.Query(ctl::Version, ctl::VersionText, "V2");
    f.Click(ctl::EndTestMode);

    ASSERT_EQ(f.written.size(), 2u);
    EXPECT_EQ(f.written[0].terminal.strSerial, "SN0001");
    EXPECT_EQ(f.written[0].terminal.strVersion, "V1");
    EXPECT_EQ(f.written[0].steps.size(), 3u);
    EXPECT_EQ(f.written[0].nEndWallMs, swap + 50);
    EXPECT_EQ(f.written[1].terminal.strSerial, "SN0002");
    EXPECT_EQ(f.written[1].terminal.strRevision, "REV-B");
    EXPECT_EQ(f.written[1].terminal.strVersion, "V2");
    EXPECT_EQ(f.written[1].terminal.strBanner, "");
    EXPECT_EQ(f.written[1].strPort, "COM1");
    EXPECT_EQ(f.written[1].nEntryBaud, 38400);
    EXPECT_EQ(StepNames(f.written[1]), (std::vector<std::string>{"serial=PASS:SN0002 / REV-B", "version=PASS:V2"}));
}

TEST(UnitSession, TheLineLostEndsTheSessionWithTheReasonAndStepsOpenThenAreErrors)
{
    CSessionFixture f;
    f.Enter();
    f.Query(ctl::Version, ctl::VersionText, "V1");
    f.CardClick(ctl::Msr, ctl::MsResultText, kWaitMsCard);
    f.session.OnLineLost("COM1 (/dev/ttyUSB0) was disconnected");
    ASSERT_EQ(f.written.size(), 1u);
    const CUnitRecord& r = f.written[0];
    EXPECT_EQ(r.outcome, EUnitOutcome::Error);
    EXPECT_EQ(r.strError, "COM1 (/dev/ttyUSB0) was disconnected");
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[1].outcome, EUnitOutcome::Error);
    EXPECT_EQ(r.steps[1].strValue, "");
    EXPECT_EQ(r.steps[1].strError, "COM1 (/dev/ttyUSB0) was disconnected");
    // Nothing more is recorded until the next entry.
    f.Query(ctl::Version, ctl::VersionText, "V1");
    f.Click(ctl::EndTestMode);
    EXPECT_EQ(f.written.size(), 1u);
}

TEST(UnitSession, AFaultDuringAStepMakesItAnErrorAndClosingTheWindowEndsTheSession)
{
    CSessionFixture f;
    f.Enter();
    f.session.OnClickStarted(ctl::Led2);
    f.session.OnLineFault();   // its request was not written
    f.session.OnClickFinished(ctl::Led2);
    f.Click(ctl::Led3);
    f.session.End();   // the window closed in test mode
    f.session.End();   // only once
    ASSERT_EQ(f.written.size(), 1u);
    EXPECT_EQ(StepNames(f.written[0]), (std::vector<std::string>{"led2=ERROR:", "led3=SENT:"}));
    EXPECT_EQ(f.written[0].steps[0].strError, "the line failed");
    EXPECT_EQ(f.written[0].outcome, EUnitOutcome::Error);
}

TEST(UnitSession, ClicksThatSentNothingAreSkippedAndASessionWithoutATestedStepIsNoUnit)
{
    CSessionFixture f;
    // During the entry sequence (clicks run inside its waits) a click sends nothing.
    f.session.OnClickStarted(ctl::SetTestMode);
    f.session.OnEntrySent("COM1", "/dev/ttyUSB0", 38400);
    f.Click(ctl::Buz1, 0, false);
    f.Click(ctl::LoopTest, 5500, false);
    f.session.OnClickFinished(ctl::SetTestMode);
    f.Click(ctl::EndTestMode);
    EXPECT_TRUE(f.written.empty()) << "nothing was tested";

    f.Enter();
    f.Click(ctl::EndTestMode);
    EXPECT_TRUE(f.written.empty()) << "no steps at all";

    // Skipped steps are kept beside tested ones, and not counted as outputs sent.
    f.session.OnClickStarted(ctl::SetTestMode);
    f.session.OnEntrySent("COM1", "/dev/ttyUSB0", 38400);
    f.Click(ctl::Led1, 0, false);
    f.session.OnClickFinished(ctl::SetTestMode);
    f.Click(ctl::Led2);
    f.Click(ctl::EndTestMode);
    ASSERT_EQ(f.written.size(), 1u);
    const CUnitRecord& r = f.written[0];
    EXPECT_EQ(StepNames(r), (std::vector<std::string>{"led1=SKIPPED:", "led2=SENT:"}));
    EXPECT_EQ(r.steps[0].strError, "not in test mode");
    EXPECT_EQ(r.outcome, EUnitOutcome::Pass);
    const std::string row = CUnitFiles::CsvRow(r);
    EXPECT_NE(row.find(",,,1,0,PASS"), std::string::npos) << row;   // one output, no loop

    // A session the line ended is kept: it says why.
    f.Enter();
    f.session.OnLineLost("COM1 (/dev/ttyUSB0) was disconnected");
    ASSERT_EQ(f.written.size(), 2u);
    EXPECT_EQ(f.written[1].outcome, EUnitOutcome::Error);
    EXPECT_TRUE(f.written[1].steps.empty());
}

// A click dispatched inside another one's wait (the test window's rules allow it)
// sends its own request: the outer query keeps its reply and its request.
TEST(UnitSession, AClickInsideAQuerysWaitKeepsTheRepliesApart)
{
    CSessionFixture f;
    f.Enter();
    f.session.OnClickStarted(ctl::Version);
    f.session.OnRequestSent();
    f.session.OnReplyReceived("V1");
    f.Click(ctl::Buz2);   // from the query's last turn of the event queue
    f.session.OnLabelShown(ctl::VersionText, "V1");
    f.session.OnClickFinished(ctl::Version);
    f.Click(ctl::EndTestMode);
    ASSERT_EQ(f.written.size(), 1u);
    EXPECT_EQ(StepNames(f.written[0]), (std::vector<std::string>{"version=PASS:V1", "buz2=SENT:"}));
    EXPECT_EQ(f.written[0].steps[0].strReply, "V1");
}

TEST(UnitSession, TheSerialNumberComesFromItsFieldNotFromTheLabel)
{
    CSessionFixture f;
    f.Enter();
    const std::string reply = SerialReply("AB / CD", "REV2");
    f.Query(ctl::SerialNumber, ctl::SerialText, "AB / CD / REV2", reply);
    f.Query(ctl::SerialNumber, ctl::SerialText, "AB / CD / REV2", reply);   // the same unit
    // No reply: the label shows " / ", the number read before stands, and the step is no pass.
    f.Query(ctl::SerialNumber, ctl::SerialText, " / ", "");
    f.Click(ctl::EndTestMode);
    ASSERT_EQ(f.written.size(), 1u);
    EXPECT_EQ(f.written[0].terminal.strSerial, "AB / CD");
    EXPECT_EQ(f.written[0].terminal.strRevision, "REV2");
    EXPECT_EQ(StepNames(f.written[0]), (std::vector<std::string>{"serial=PASS:AB / CD / REV2", "serial=PASS:AB / CD / REV2",
                                                                 "serial=TIMEOUT: / "}));
}

TEST(UnitSession, ChecksAnswersAndASignalJudgeTheStepsOfAStationRun)
{
    CSessionFixture f;
    CTestPlan plan;
    plan.bConfirm = false;
    plan.expect.text["version"] = "V9";
    f.session.SetPlan(plan);
    f.session.SetLabel("SN0002");
    f.Enter();
    f.Query(ctl::SerialNumber, ctl::SerialText, "SN0001 / REV-A", kSn0001);
    f.Query(ctl::Version, ctl::VersionText, "V1");
    f.Click(ctl::Buz1);
    f.session.OnConfirmed(true, "");
    f.Click(ctl::Buz2);
    f.session.OnConfirmed(false, "the operator answered no");
    f.Click(ctl::Led1);
    f.session.OnConfirmed(std::nullopt, "no answer within 30 s");
    f.Click(ctl::Led2);   // not asked: stays SENT
    f.Query(ctl::SwVer, ctl::SwVersionText, "SW1");
    f.session.OnConfirmed(false, "no");   // only an output's answer counts
    f.CardClick(ctl::Ifm, ctl::IcResultText, kWaitIcCard);
    f.session.OnInterrupted("interrupted (SIGTERM)");
    f.session.OnLabelShown(ctl::IcResultText, "Timeout");   // the cut wait shows its timeout
    f.Click(ctl::EndTestMode);

    ASSERT_EQ(f.written.size(), 1u);
    const CUnitRecord& r = f.written[0];
    EXPECT_EQ(StepNames(r),
              (std::vector<std::string>{"serial=FAIL:SN0001 / REV-A", "version=FAIL:V1", "buz1=PASS:", "buz2=FAIL:",
                                        "led1=TIMEOUT:", "led2=SENT:", "swver=PASS:SW1", "ifm=ABORTED:Timeout"}));
    EXPECT_EQ(r.steps[0].strError, "serial number \"SN0001\" is not the label's \"SN0002\"");
    EXPECT_EQ(r.steps[1].strError, "expected \"V9\"");
    EXPECT_EQ(r.steps[1].expected, std::optional<std::string>("V9"));
    EXPECT_EQ(r.steps[3].strError, "the operator answered no");
    EXPECT_EQ(r.steps[4].strError, "no answer within 30 s");
    EXPECT_EQ(r.steps[7].strError, "interrupted (SIGTERM)");
    EXPECT_EQ(r.strLabelSerial, "SN0002");
    EXPECT_EQ(r.outcome, EUnitOutcome::Aborted);
    EXPECT_EQ(r.strError, "interrupted (SIGTERM)");
}

class UnitFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("dorva4-units-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }


    std::filesystem::path m_dir;
};

CUnitRecord Unit(const std::string& serial)
{
    CUnitRecord r = CSessionFixture::BaseRecord();
    r.strPort = "COM1";
    r.nEntryBaud = 38400;
    r.nStartWallMs = kStart;
    r.nEndWallMs = kStart + 9000;
    r.terminal.strSerial = serial;
    r.terminal.strVersion = "=cmd|' /C calc'!A0";
    r.steps = {{"ifm", EUnitOutcome::Pass, "GOOD", std::nullopt, kStart + 10, 100, "", ""},
               {"buz1", EUnitOutcome::Pass, "", std::nullopt, kStart + 20, 1, "", ""},
               {"led1", EUnitOutcome::Pass, "", std::nullopt, kStart + 30, 1, "", ""},
               {"loop", EUnitOutcome::Pass, "", std::nullopt, kStart + 40, 6000, "", ""}};
    r.outcome = EUnitOutcome::Pass;
    r.strPlan = "full, test";
    return r;
}

TEST_F(UnitFilesTest, EachUnitGetsItsJsonFileAndOneCsvRowUnderADayFolder)
{
    const CTimeZone zone("KST-9");   // the run began at 20:20:03.123 there, on 2026-12-15
    const CUnitFiles files(m_dir);
    std::string error;
    ASSERT_TRUE(files.Write(Unit("SN0001"), error)) << error;
    ASSERT_TRUE(files.Write(Unit("SN0001"), error)) << error;   // the same second: numbered
    ASSERT_TRUE(files.Write(Unit(""), error)) << error;          // no serial read: the port

    const std::filesystem::path day = m_dir / "units" / "2026-12-15";
    EXPECT_EQ(files.DayFolder(kStart), day);
    for (const std::string name : {"202003-SN0001.json", "202003-SN0001-2.json", "202003-COM1.json"}) {
        const std::string json = ReadAll(day / name);
        ASSERT_FALSE(json.empty()) << name;
        const std::optional<CUnitRecord> back = UnitRecordFromJson(QByteArray::fromStdString(json));
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->steps.size(), 4u);
        EXPECT_EQ(back->nEntryBaud, 38400);
    }

    const std::string csv = ReadAll(m_dir / "units-2026-12-15.csv");
    const std::string header = "\xEF\xBB\xBF" "start,end,port,serial,version,sw_version,ic,ms,outputs_sent,loop,outcome,"
                               "station,operator,plan,slot,fixture,device\r\n";
    ASSERT_EQ(csv.rfind(header, 0), 0u) << csv;
    // One header, three rows: the times with their offset, the last card verdicts,
    // two outputs and one loop test; the terminal's text cannot become a formula.
    EXPECT_EQ(csv.find(header, 1), std::string::npos);
    const std::string times = "2026-12-15T20:20:03.123+09:00,2026-12-15T20:20:12.123+09:00,COM1,";
    const std::string rest = ",'=cmd|' /C calc'!A0,,GOOD,,2,1,PASS,bench-3,kim,\"full, test\",,,\r\n";
    EXPECT_EQ(csv, header + times + "SN0001" + rest + times + "SN0001" + rest + times + rest);
}

// A day's CSV that an older program began keeps its columns: this program's rows go
// to the day's next file with its own header.
TEST_F(UnitFilesTest, ADaysCsvBegunWithOtherColumnsIsNeverContinued)
{
    const CTimeZone zone("KST-9");
    const CUnitFiles files(m_dir);
    std::filesystem::create_directories(m_dir);
    const std::string older = "\xEF\xBB\xBF" "start,end,port,serial,version,sw_version,ic,ms,outputs_sent,loop,outcome\r\n"
                              "2026-12-15T09:00:00.000+09:00,2026-12-15T09:00:09.000+09:00,COM1,SN9,V,S,GOOD,,2,1,PASS\r\n";
    std::ofstream(m_dir / "units-2026-12-15.csv", std::ios::binary) << older;
    std::string error;
    ASSERT_TRUE(files.Write(Unit("SN0001"), error)) << error;
    ASSERT_TRUE(files.Write(Unit("SN0002"), error)) << error;
    EXPECT_EQ(ReadAll(m_dir / "units-2026-12-15.csv"), older);
    const std::string second = ReadAll(m_dir / "units-2026-12-15-2.csv");
    const std::string header = "\xEF\xBB\xBF" + CUnitFiles::CsvHeader() + "\r\n";
    ASSERT_EQ(second.rfind(header, 0), 0u) << second;
    EXPECT_NE(second.find(",SN0001,"), std::string::npos) << second;
    EXPECT_NE(second.find(",SN0002,"), std::string::npos) << second;
    EXPECT_EQ(second.find(header, 1), std::string::npos) << "one header";
    EXPECT_FALSE(std::filesystem::exists(m_dir / "units-2026-12-15-3.csv"));
}

TEST_F(UnitFilesTest, ASerialNumberNeverNamesAnotherFolder)
{
    struct {
        const char* serial;
        const char* name;
    } const cases[] = {
        {"../../etc/passwd", "_.._.._etc_passwd"},
        {"..", "_.."},
        {"SN 01/\\:*?", "SN_01_____"},
        {"\x01\xff", "__"},
    };
    for (const auto& c : cases) {
        const std::string name = CUnitFiles::FileName(Unit(c.serial));
        EXPECT_EQ(name.substr(7), std::string(c.name) + ".json") << c.serial;
        std::string error;
        ASSERT_TRUE(CUnitFiles(m_dir).Write(Unit(c.serial), error)) << error;
    }
    // Everything stayed in the day's folder.
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 5);   // four records and the CSV
    for (const auto& entry : std::filesystem::directory_iterator(CUnitFiles(m_dir).DayFolder(kStart)))
        EXPECT_EQ(entry.path().extension(), ".json");
}

TEST_F(UnitFilesTest, AFolderThatCannotBeMadeIsReported)
{
    std::filesystem::create_directories(m_dir);
    std::ofstream(m_dir / "units") << "a file where the folder should be";
    std::string error;
    EXPECT_FALSE(CUnitFiles(m_dir).Write(Unit("SN0001"), error));
    EXPECT_NE(error.find("units"), std::string::npos) << error;
}

}  // namespace
