// The real program against the simulated terminal: a window session and a station
// run each store their unit, row for row as their JSON record has it; a station run
// whose store cannot be written ends with status 4.
#include "TestMain.h"
#include "ReadAll.h"
#include "ControlIds.h"
#include "IsoTime.h"
#include "SimProcess.h"
#include "StoreFixture.h"
#include "TerminalQText.h"
#include "TerminalText.h"
#include "ToolProcess.h"
#include "UnitRecordJson.h"
#include "UnitSteps.h"
#include "UnitStore.h"
#include "WindowDriver.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <utility>

namespace {

const std::string kSerial = "SIM0000000000001";   // the simulator's defaults
const std::string kVersion = "DORVA4 V1.02 SIM";
const std::vector<std::string> kSteps = {"version", "serial", "buz1", "ifm"};

// The one JSON record under a log folder.
std::optional<CUnitRecord> OnlyRecord(const std::filesystem::path& folder)
{
    // A missing units folder ends the loop at once through ec; then, as with two records or an
    // unreadable one, the count is not 1, the test is marked failed and the caller gets nullopt.
    std::vector<CUnitRecord> records;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "units", ec))
        if (entry.path().extension() == ".json")
            if (auto record = UnitRecordFromJson(QByteArray::fromStdString(ReadAll(entry.path()))))
                records.push_back(*record);
    EXPECT_EQ(records.size(), 1u);
    return records.size() == 1 ? std::optional(records[0]) : std::nullopt;
}

// The bench's own texts and the terminal's bytes are converted by different functions; an expected
// column has to use the one that fits its field, such as Own for a step's error and Term for its
// reply.
QString Own(const std::string& bytes) { return SystemQString(bytes); }
QString Term(const std::string& bytes) { return TerminalQString(bytes); }

// The store's rows of the unit, field by field against its JSON record and against
// what the simulator sends.
void CheckStored(const std::filesystem::path& folder, const CUnitRecord& r, const QString& origin)
{
    SCOPED_TRACE(origin.toStdString());
    EXPECT_EQ(r.strId.size(), 36u);
    EXPECT_EQ(r.terminal.strSerial, kSerial);
    EXPECT_EQ(r.outcome, EUnitOutcome::Fail);
    CTestReader db(folder / CUnitStore::kFileName);
    // Values stand in the order of the SELECT below, since a row is compared as one joined string;
    // the empty ones are label_serial, sw_version and error.
    const QStringList unit = {QString::fromStdString(r.strId), IsoTimeText(r.nStartWallMs), IsoTimeText(r.nEndWallMs),
                              QString::number(r.nStartWallMs), Own(r.strStation), Own(r.strOperator),
                              QStringLiteral("COM1"), Own(r.strDevice), QString::fromStdString(kSerial),
                              QStringLiteral("REV2"), QString(), QString::fromStdString(kVersion),
                              QString(), QStringLiteral("DORVA4 TEST MODE"), QStringLiteral("FAIL"),   // no swver step
                              QString(), origin, Own(r.strToolVersion)};
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT id, start, \"end\", start_ms, station, operator, port, device, serial, "
                                     "revision, label_serial, version, sw_version, banner, outcome, error, origin, "
                                     "tool_version FROM units")),
              QStringList{unit.join(u'|')});
    // The expected row takes the device from the record itself, so an empty device on both sides
    // would match; this rules that out.
    EXPECT_FALSE(r.strDevice.empty());
    QStringList steps;
    // One outcome for each entry of kSteps, in the same order: buz1 is SENT, and ifm fails because
    // the simulator is started with the verdict "fail".
    const char* outcomes[] = {"PASS", "PASS", "SENT", "FAIL"};
    // Fatal on a mismatch, because the loop indexes kSteps and outcomes by the record's steps and
    // steps[3] is read after it.
    ASSERT_EQ(r.steps.size(), kSteps.size());
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const CUnitStep& s = r.steps[i];
        EXPECT_EQ(s.strName, kSteps[i]);
        // seq counts from 1, so steps[0] is row 1. The literal "1" is SQLite's true for "expected
        // IS NULL".
        steps << QStringList{QString::fromStdString(r.strId), QString::number(i + 1), QString::fromStdString(kSteps[i]),
                             QString::fromLatin1(outcomes[i]), Term(s.strValue), Term(s.strReply),
                             QString::fromStdString(HexBytes(s.strReply)), QStringLiteral("1"), Own(s.strError),
                             IsoTimeText(s.nStartWallMs), QString::number(s.nDurationMs)}
                     .join(u'|');
    }
    EXPECT_EQ(r.steps[3].strReply, "FAIL E21");
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT unit_id, seq, name, outcome, value, reply, reply_hex, expected IS NULL, "
                                     "error, start, duration_ms FROM steps ORDER BY seq")),
              steps);
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT unit_id FROM outbox")), QStringList{QString::fromStdString(r.strId)});
}

class StoreEndToEnd : public ::testing::Test {
protected:
    void StartSim()
    {
        // A second call replaces the simulator, and Dir() then names the new one's folder.
        m_sim = std::make_unique<CSimProcess>();
        ASSERT_FALSE(m_sim->Start({"--card-delay", "200", "--verdict", "fail"}).empty());
    }
    std::filesystem::path Dir() const { return m_sim->Dir(); }
    // Runs the listed steps as "version,serial,buz1,ifm" with the display variables emptied, so
    // the run cannot lean on a desktop session.
    CToolRun Station(const std::filesystem::path& log)
    {
        std::string list;
        for (const std::string& step : kSteps)
            list += (list.empty() ? "" : ",") + step;
        return RunTool({"--run", list, "--port", "COM1", "--baud", "38400"},
                       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""},
                        {"DORVA4_PORT_DIR", m_sim->Dir()}, {"DORVA4_LOG_DIR", log.string()}});
    }
    std::unique_ptr<CSimProcess> m_sim;
};

}  // namespace

TEST_F(StoreEndToEnd, TheWindowAndAStationRunEachStoreTheirUnit)
{
    StartSim();
    // Kept in a variable and checked before the second StartSim, after which Dir() leads
    // elsewhere.
    const std::filesystem::path windowLog = Dir() / "window-log";
    ::setenv("DORVA4_PORT_DIR", m_sim->Dir().c_str(), 1);
    ::setenv("DORVA4_LOG_DIR", windowLog.c_str(), 1);
    RunProgram([&](CWindowDriver& d) { TestUnitInWindow(d, kSteps); });
    // A fatal failure inside RunProgram's callback leaves just the function it happened in, so the
    // test has to stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    ::setenv("DORVA4_LOG_DIR", "off", 1);
    const std::optional<CUnitRecord> window = OnlyRecord(windowLog);
    ASSERT_TRUE(window);
    CheckStored(windowLog, *window, QStringLiteral("window"));

    StartSim();
    const CToolRun run = Station(Dir() / "log");
    // Status 1 is the run's result with a failed ifm step, stored normally; status 4 is kept for a
    // store that could not be written.
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const std::optional<CUnitRecord> station = OnlyRecord(Dir() / "log");
    ASSERT_TRUE(station);
    CheckStored(Dir() / "log", *station, QStringLiteral("station"));
    EXPECT_NE(station->strId, window->strId);
}

// A store that cannot be written is no pass and no plain FAIL: status 4, and why,
// said once; the record files are written all the same. A folder, a FIFO or a link
// where the store goes is such a store, and a link is never followed.
TEST_F(StoreEndToEnd, AStationRunWhoseStoreCannotBeWrittenEndsWithStatusFour)
{
    StartSim();
    const std::filesystem::path elsewhere = Dir() / "elsewhere.sqlite";
    // Each case puts something else at the store's path before the program starts. An ASSERT in a
    // lambda leaves only that lambda, and the test goes on.
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
        {"folder", [](const std::filesystem::path& file) { std::filesystem::create_directories(file); }},
        {"FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"dangling link", [&](const std::filesystem::path& file) { std::filesystem::create_symlink(elsewhere, file); }},
    };
    int n = 0;
    for (const auto& [name, plant] : cases) {
        SCOPED_TRACE(name);
        // Each case has a log folder of its own, log1 to log3, so OnlyRecord finds this case's
        // record and not one from an earlier case.
        const std::filesystem::path log = Dir() / ("log" + std::to_string(++n));
        std::filesystem::create_directories(log);
        plant(log / CUnitStore::kFileName);
        const CToolRun run = Station(log);
        EXPECT_EQ(run.status, 4) << run.out << run.err;
        const std::string said = "DORVA4_Test: unit not stored: unit store " + (log / "units.sqlite").string() + ": ";
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        // The first and the last place of the text are the same only if it occurs once; the check
        // above has already shown that it occurs.
        EXPECT_EQ(run.err.find("unit not stored"), run.err.rfind("unit not stored")) << "once: " << run.err;
        EXPECT_TRUE(OnlyRecord(log));
        // The target of the dangling link: opening the store through the link would have created
        // it.
        EXPECT_FALSE(std::filesystem::exists(elsewhere));
    }
}

int main(int argc, char** argv)
{
    return RunTests<QApplication>(argc, argv, {.bFactoryEntryCode = true, .bNoLineLog = true});
}
