// The bench's unit store: what a unit becomes in it, the history query, programs
// writing it at once, a file from a newer program, the manual's queries, and
// --history's outputs from the real program.
#include "TestMain.h"
#include "IsoTime.h"
#include "SiteSchema.h"
#include "SqlMessages.h"
#include "StoreFixture.h"
#include "TerminalText.h"
#include "LocalTime.h"
#include "RecordCatchUp.h"
#include "UnitFiles.h"
#include "UnitHistoryQuery.h"
#include "UnitRecordJson.h"
#include "UnitStore.h"
#ifdef DORVA4_WITH_PG_FIXTURE
#include "PostgresServer.h"
#include "SiteDatabase.h"
#include "SiteUpload.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <map>

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// A new temporary folder for each test, removed with the fixture, so each test starts without a
// store. Store() reports a failed write without ending the test; where later steps depend on the
// write, tests assert it themselves.
class UnitStoreTest : public ::testing::Test {
protected:
    std::filesystem::path Folder() const { return m_dir.path().toStdString(); }
    std::filesystem::path File() const { return Folder() / CUnitStore::kFileName; }
    void Store(CUnitStore& store, const CUnitRecord& unit, const char* origin = CUnitStore::kWindow)
    {
        std::string error;
        EXPECT_TRUE(store.Store(unit, origin, error)) << error;
    }
    QTemporaryDir m_dir;
};

// The one window session of the known units that ended with plan steps not run.
const std::string kIncompleteId = "00000000-0000-4000-8000-000000000010";
// An entry step that ended in ERROR, with no value: the text after the bar becomes the step's
// error, which the query for the most failing steps groups by.
const std::string kNoEntry = "entry=ERROR|the terminal did not answer the entry code";
// The terminal's words as it pads them: spaces before, zero bytes after.
constexpr char kPaddedWords[] = "ifm=FAIL:FAIL|  FAIL E07\0\0";

// Takes its unit by value and returns the changed copy, so that it can wrap a TestUnit call inside
// the list below.
CUnitRecord Labelled(CUnitRecord unit, const std::string& label)
{
    unit.strLabelSerial = label;
    return unit;
}

// The units the manual's queries and --history run on (UTC): a unit failed on one
// bench and passed on another (SN0001); an entry failure known by its label, then
// its pass (TB0006); a window session left INCOMPLETE, then a pass (SN0005); an
// attempt with neither serial number nor label; two serial numbers whose texts read
// alike and whose bytes differ; the terminal's words padded as it sends them.
std::vector<CUnitRecord> KnownUnits()
{
    // The order counts: StoreKnownUnits gives the origin by position, and the expected texts of
    // several tests rest on it. The padded step is built with an explicit length because a string
    // made from the bare pointer would end at the first zero byte; sizeof minus 1 keeps both
    // padding zeros and drops the literal's own terminator.
    return {
        TestUnit("SN0001", "2026-12-14T09:10:00", "bench-1", "lee", {"version=PASS:V1", "ifm=FAIL:FAIL|FAIL E07", "buz1=SENT"}),
        TestUnit("SN0001", "2026-12-15T10:20:00", "bench-2", "kim", {"version=PASS:V1", "ifm=PASS:GOOD"}),
        TestUnit("SN0002", "2026-12-14T09:40:00", "bench-1", "lee", {"version=PASS:V1", "ifm=PASS:GOOD"}),
        TestUnit("SN0003", "2026-12-14T11:05:00", "bench-2", "kim", {"version=PASS:V1", "serial=TIMEOUT", "msr=FAIL:FAIL"}),
        TestUnit("SN0004", "2026-12-15T10:50:00", "bench-2", "kim", {"version=ERROR"}),
        TestUnit("", "2026-12-15T10:55:00", "bench-2", "kim", {"version=ABORTED"}),
        TestUnit("SN0002", "2026-12-15T11:30:00", "bench-1", "lee", {"ifm=FAIL:Bad Card"}),
        Labelled(TestUnit("", "2026-12-14T10:00:00", "bench-2", "kim", {kNoEntry}), "TB0006"),
        TestUnit("TB0006", "2026-12-14T10:05:00", "bench-2", "kim", {"version=PASS:V1", "serial=PASS:TB0006"}),
        TestUnit("SN0005", "2026-12-15T10:30:00", "bench-1", "lee", {"serial=PASS:SN0005"}, kIncompleteId),
        TestUnit("SN0005", "2026-12-15T10:40:00", "bench-1", "lee", {"version=PASS:V1", "serial=PASS:SN0005"}),
        TestUnit("", "2026-12-15T10:58:00", "bench-2", "kim", {kNoEntry}),
        TestUnit("SN\xFF\xFE" "01", "2026-12-15T11:00:00", "bench-2", "kim", {"version=PASS:V1"}),
        TestUnit("SN\xFE\xFF" "01", "2026-12-15T11:05:00", "bench-2", "kim",
                 {std::string(kPaddedWords, sizeof kPaddedWords - 1)}),
    };
}

// Stores the known units through a store object that is gone on return, so the caller can open the
// file anew. It also works on a folder that already holds a store, which is how the upgrade test
// uses it.
void StoreKnownUnits(const std::filesystem::path& folder)
{
    CUnitStore store(folder);
    int i = 0;
    for (const CUnitRecord& unit : KnownUnits()) {
        std::string error;
        // Even positions become station runs and odd ones window sessions: SN0001's failure at 0
        // is "station", its pass at 1 is "window".
        ASSERT_TRUE(store.Store(unit, i++ % 2 ? CUnitStore::kWindow : CUnitStore::kStation, error)) << error;
    }
    // Only the plan's judgement makes an INCOMPLETE unit; here it is set as stored.
    QSqlQuery incomplete(store.Database());
    // Changes the one row by its fixed id, the only one in the list that is not made anew, through
    // the store's own connection.
    incomplete.prepare(QStringLiteral("UPDATE units SET outcome = 'INCOMPLETE' WHERE id = ?"));
    incomplete.addBindValue(QString::fromStdString(kIncompleteId));
    ASSERT_TRUE(incomplete.exec());
}

}  // namespace

// Every column of a unit's row and its steps' rows, and its outbox row; texts as the
// window shows them, the reply's bytes exactly.
TEST_F(UnitStoreTest, AUnitIsStoredFieldByFieldWithItsStepsAndItsOutboxRow)
{
    // The literal is split after \x80 because a hex escape takes as many hex digits as follow, so
    // the "1" would be read as part of it. The bytes EA B0 80 are one Korean letter in UTF-8.
    CUnitRecord unit = TestUnit("SN\xEA\xB0\x80" "1", "2026-12-15T10:20:30", "bench-2", "kim", {});
    unit.strLabelSerial = "LBL-7";
    unit.strPlan = "DORVA4 end of line";
    unit.terminal.strSwVersion = "SW 2.15";
    unit.terminal.strBanner = "DORVA4 TEST MODE";
    unit.strError = "the line to COM1 failed";
    // Set by hand, since TestUnit worked out its outcome from an empty list of steps.
    unit.outcome = EUnitOutcome::Error;
    CUnitStep version;
    version.strName = "version";
    version.outcome = EUnitOutcome::Fail;
    version.strValue = "DORVA4 V1.01";
    version.strReply = "DORVA4 V1.01";
    // Set for this step and left unset for the next, so that both a stored value and a NULL are
    // checked.
    version.expected = "DORVA4 V1.02";
    version.nStartWallMs = unit.nStartWallMs + 1500;
    version.nDurationMs = 52;
    version.strError = "expected DORVA4 V1.02";
    CUnitStep serial;
    serial.strName = "serial";
    serial.outcome = EUnitOutcome::Error;
    // The length 5 is needed: the bytes hold a zero at index 3, and without a length the string
    // would end there with three bytes. The reply must come back from reply_hex as 53 4E FF 00 01.
    serial.strReply = std::string("SN\xFF\x00\x01", 5);   // bytes no text gives back
    serial.strValue = "SN";
    serial.nStartWallMs = unit.nStartWallMs + 2500;
    serial.nDurationMs = 1001;
    unit.steps = {version, serial};

    CUnitStore store(Folder());
    Store(store, unit, CUnitStore::kStation);

    // Opened while the store object is still alive: the rows have to be committed by the time
    // Store returns, or this second connection would not see them.
    CTestReader db(File());
    // The end is TestUnit's 30 s after the start, 10:20:30 to 10:21:00. In the SELECT below "end"
    // is quoted because END is an SQL keyword.
    const QStringList fields = {QString::fromStdString(unit.strId), QStringLiteral("2026-12-15T10:20:30.000+00:00"),
                                QStringLiteral("2026-12-15T10:21:00.000+00:00"), QString::number(unit.nStartWallMs),
                                QStringLiteral("bench-2"), QStringLiteral("kim"), QStringLiteral("COM1"),
                                QStringLiteral("/dev/ttyUSB0"), QStringLiteral("SN가1"), QStringLiteral("REV2"),
                                QStringLiteral("LBL-7"), QStringLiteral("DORVA4 V1.02"), QStringLiteral("SW 2.15"),
                                QStringLiteral("DORVA4 TEST MODE"), QStringLiteral("ERROR"),
                                QStringLiteral("the line to COM1 failed"), QStringLiteral("station"),
                                QStringLiteral("1.0.0.1")};
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT id, start, \"end\", start_ms, station, operator, port, device, serial, revision, "
                                     "label_serial, version, sw_version, banner, outcome, error, origin, tool_version FROM units")),
              QStringList{fields.join(u'|')});
    const QString id = QString::fromStdString(unit.strId);
    // expected is read twice because NULL and an empty text both join as nothing; the IS NULL
    // column tells them apart, 0 for the first step and 1 for the second. The step starts are the
    // unit's plus 1500 and 2500 ms.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT unit_id, seq, name, outcome, value, reply, reply_hex, expected IS NULL, expected, "
                                     "error, start, duration_ms FROM steps ORDER BY seq")),
              (QStringList{id + "|1|version|FAIL|DORVA4 V1.01|DORVA4 V1.01|44 4F 52 56 41 34 20 56 31 2E 30 31|0|"
                                "DORVA4 V1.02|expected DORVA4 V1.02|2026-12-15T10:20:31.500+00:00|52",
                           id + "|2|serial|ERROR|SN|" + QString::fromStdString(TerminalText(serial.strReply)) +
                               "|53 4E FF 00 01|1|||2026-12-15T10:20:32.500+00:00|1001"}));
    // The unit's own id waits in the outbox, from which units are later uploaded to the site's
    // database.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT unit_id FROM outbox")), QStringList{id});
    // The version of the tables, then the oldest program version that may still write them.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT version, oldest_writer FROM schema_version")), QStringList{QStringLiteral("3|2")});
    // The unit has both a serial number and a label, and its key is the hex of the serial number:
    // the label LBL-7 is not used for it.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT serial_hex, unit_key, plan FROM units")),
              QStringList{QStringLiteral("53 4E EA B0 80 31|53 4E EA B0 80 31|DORVA4 end of line")});
    // SQLite keeps the WAL mode in the file itself, so a connection that never set it reports it
    // as well.
    EXPECT_EQ(db.Rows(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
    // The unit's JSON record names it by the same id.
    EXPECT_EQ(QJsonDocument::fromJson(UnitRecordToJson(unit)).object().value(QStringLiteral("id")).toString(), id);
    // The id also survives the way to JSON and back, which taking units in from their records
    // depends on.
    EXPECT_EQ(UnitRecordFromJson(UnitRecordToJson(unit))->strId, unit.strId);
}

// A serial number, a step's value and its reply that read as SQL are stored as they
// are, and nothing else happens.
TEST_F(UnitStoreTest, TextThatReadsAsSqlIsStoredAsItIs)
{
    // Closes a quoted value and its statement, then drops a table and comments out the rest:
    // pasted into an INSERT instead of bound, it would take the units table with it.
    const std::string hostile = "x'); DROP TABLE units;--";
    CUnitRecord unit = TestUnit(hostile, "2026-12-15T10:00:00", "bench-1\"; DELETE FROM steps; --", "op'--",
                                {"version=FAIL:'); DELETE FROM outbox;--"});
    CUnitStore store(Folder());
    Store(store, unit);
    // A second, plain unit goes in afterwards, which needs all three tables still there; the
    // counts below show that no row was deleted either.
    Store(store, TestUnit("SN0001", "2026-12-15T11:00:00", "bench-1", "op", {"version=PASS:V"}));

    CTestReader db(File());
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT serial, station, operator FROM units ORDER BY start_ms")),
              (QStringList{QString::fromStdString(hostile) + "|bench-1\"; DELETE FROM steps; --|op'--",
                           QStringLiteral("SN0001|bench-1|op")}));
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT value, reply FROM steps ORDER BY start")),
              (QStringList{QStringLiteral("'); DELETE FROM outbox;--|'); DELETE FROM outbox;--"), QStringLiteral("V|V")}));
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringList{QStringLiteral("2")});
    // The same text as the argument of a query: it has to find its one unit, so the lookup is held
    // to the same rule as the INSERT.
    const CUnitHistory history = QueryUnitHistory(store.Database(), hostile);
    ASSERT_EQ(history.vecUnits.size(), 1u) << history.strError;
    EXPECT_EQ(history.vecUnits[0].strSerial, hostile);
    ASSERT_EQ(history.vecUnits[0].vecNotPassed.size(), 1u);
    EXPECT_EQ(history.vecUnits[0].vecNotPassed[0].strValue, "'); DELETE FROM outbox;--");
}

// Newest first by start; of each unit the steps not PASS, SENT or SKIPPED, in order;
// through ReadUnitHistory from the log folder the setting names.
TEST_F(UnitStoreTest, HistoryIsNewestFirstWithTheStepsThatDidNotPass)
{
    StoreKnownUnits(Folder());
    qputenv("DORVA4_LOG_DIR", m_dir.path().toLocal8Bit());
    // Finds the store by the environment variable alone, unlike QueryUnitHistory, which is handed
    // a connection.
    const CUnitHistory history = ReadUnitHistory("SN0002");
    // Unset before the first ASSERT: a fatal failure returns at once and would leave the setting
    // to the tests that follow in this process.
    qunsetenv("DORVA4_LOG_DIR");
    ASSERT_EQ(history.strError, "");
    EXPECT_FALSE(history.bFromSite);
    // SN0002 stands in the known units twice, at 09:40 on the 14th and 11:30 on the 15th, so the
    // failed retest comes before the earlier pass.
    ASSERT_EQ(history.vecUnits.size(), 2u);
    const CHistoryUnit& last = history.vecUnits[0];
    EXPECT_EQ(last.strStart, "2026-12-15T11:30:00.000+00:00");
    EXPECT_EQ(last.nStartWallMs, *ParseIsoTime(QStringLiteral("2026-12-15T11:30:00.000+00:00")));
    EXPECT_EQ(last.strStation, "bench-1");
    EXPECT_EQ(last.strOperator, "lee");
    EXPECT_EQ(last.strOutcome, "FAIL");
    // Position 6 in the known units, an even one, and so stored as a station run.
    EXPECT_EQ(last.strOrigin, "station");
    EXPECT_EQ(last.strSerial, "SN0002");
    EXPECT_EQ(last.strRevision, "REV2");
    EXPECT_EQ(last.strId.size(), 36u);
    ASSERT_EQ(last.vecNotPassed.size(), 1u);
    EXPECT_EQ(last.vecNotPassed[0].strName, "ifm");
    EXPECT_EQ(last.vecNotPassed[0].strOutcome, "FAIL");
    EXPECT_EQ(last.vecNotPassed[0].strValue, "Bad Card");
    EXPECT_EQ(history.vecUnits[1].strStart, "2026-12-14T09:40:00.000+00:00");
    EXPECT_TRUE(history.vecUnits[1].vecNotPassed.empty());

    CUnitStore store(Folder());
    std::string error;
    // This object has stored nothing yet, so its connection is opened here before Database() is
    // handed to the queries.
    ASSERT_TRUE(store.Open(error)) << error;
    const CUnitHistory first = QueryUnitHistory(store.Database(), "SN0001");
    ASSERT_EQ(first.vecUnits.size(), 2u);
    // The earlier SN0001 attempt has three steps, PASS, FAIL and SENT, and only the failed ifm is
    // listed.
    ASSERT_EQ(first.vecUnits[1].vecNotPassed.size(), 1u) << "SENT is no failure";
    EXPECT_EQ(first.vecUnits[1].vecNotPassed[0].strName, "ifm");
    const CUnitHistory three = QueryUnitHistory(store.Database(), "SN0003");
    ASSERT_EQ(three.vecUnits.size(), 1u);
    ASSERT_EQ(three.vecUnits[0].vecNotPassed.size(), 2u);
    // Both names in one text, so that their order is checked too: serial timed out before msr
    // failed.
    EXPECT_EQ(three.vecUnits[0].vecNotPassed[0].strName + " " + three.vecUnits[0].vecNotPassed[1].strName, "serial msr");
    EXPECT_TRUE(QueryUnitHistory(store.Database(), "SN9999").vecUnits.empty());
}

// Off with the log: nothing is read, and it says so; a bench that never stored a unit
// has no history, and asking makes no file.
TEST_F(UnitStoreTest, OffWithTheLogAndEmptyBeforeTheFirstUnit)
{
    // The "off" case comes first, then the same question with a real but empty folder, so the two
    // answers can be told apart: an error text against an empty list without one.
    qputenv("DORVA4_LOG_DIR", "off");
    const CUnitHistory off = ReadUnitHistory("SN0001");
    EXPECT_EQ(off.strError, "the bench's unit store is off (DORVA4_LOG_DIR=off)");
    qputenv("DORVA4_LOG_DIR", m_dir.path().toLocal8Bit());
    const CUnitHistory none = ReadUnitHistory("SN0001");
    qunsetenv("DORVA4_LOG_DIR");
    EXPECT_EQ(none.strError, "");
    EXPECT_TRUE(none.vecUnits.empty());
    // Looked at after the query, since opening a missing SQLite file for writing would have
    // created it.
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// A store made by a newer program (a higher schema_version) is read but not written;
// a store that cannot be opened says which file and why.
TEST_F(UnitStoreTest, ANewerStoreIsOnlyReadAndAnUnopenableOneSaysWhy)
{
    StoreKnownUnits(Folder());
    {
        // In a block of its own, so the reader's connection is closed before the store object
        // opens the file and reads the version.
        CTestReader db(File());
        db.Rows(QStringLiteral("UPDATE schema_version SET version = 7, oldest_writer = 7"));
    }
    std::string error;
    {
        CUnitStore store(Folder());
        // Version 3 is below the stored oldest_writer of 7, so the write is refused, with a
        // message that names the version needed.
        EXPECT_FALSE(store.Store(TestUnit("SN0009", "2026-12-15T12:00:00", "b", "o", {"version=PASS:V"}), CUnitStore::kWindow, error));
        EXPECT_NE(error.find("made by a newer DORVA4_Test: its tables are of schema version 7, which only programs of "
                             "version 7 and later may write"),
                  std::string::npos)
            << error;
        // The same object that refused to write still answers the history query through its
        // connection.
        EXPECT_EQ(QueryUnitHistory(store.Database(), "SN0001").vecUnits.size(), 2u);
    }
    CTestReader db(File());
    // The 14 known units and no fifteenth: the refused unit left no row.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM units")), QStringList{QStringLiteral("14")});
    // A newer version whose changes let this one write: it writes.
    db.Rows(QStringLiteral("UPDATE schema_version SET oldest_writer = 2"));
    {
        // Now version is 7 and oldest_writer 2. This program's 3 is not below 2, so it may write
        // although the tables are newer than it knows; oldest_writer decides, not version.
        CUnitStore store(Folder());
        EXPECT_TRUE(store.Store(TestUnit("SN0009", "2026-12-15T12:00:00", "b", "o", {"version=PASS:V"}), CUnitStore::kWindow, error))
            << error;
    }
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM units")), QStringList{QStringLiteral("15")});

    QTemporaryDir other;
    // A folder with the store's name stands where the file should go, so no database can be opened
    // there.
    std::filesystem::create_directory(std::filesystem::path(other.path().toStdString()) / CUnitStore::kFileName);
    CUnitStore blocked(other.path().toStdString());
    // Emptied so that the search below cannot match a text left by an earlier call.
    error.clear();
    EXPECT_FALSE(blocked.Store(TestUnit("SN0009", "2026-12-15T12:00:00", "b", "o", {"version=PASS:V"}), CUnitStore::kWindow, error));
    EXPECT_NE(error.find("unit store " + (std::filesystem::path(other.path().toStdString()) / "units.sqlite").string() + ": "),
              std::string::npos)
        << error;
}

// Serial numbers that differ in any byte are two units, whatever their texts: their
// keys, their histories, and --history by raw bytes and by hex from the real program.
TEST_F(UnitStoreTest, IdentityIsTheSerialNumbersBytes)
{
    StoreKnownUnits(Folder());
    CUnitStore store(Folder());
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    // The same two bytes in opposite order. Neither order is valid UTF-8, so as text both read the
    // same; the literals are split so that "01" is not taken into the hex escape.
    const std::string one = "SN\xFF\xFE" "01", two = "SN\xFE\xFF" "01";
    // Each lookup finds one unit with its own outcome. A lookup by the text would find both under
    // either serial number.
    const CUnitHistory first = QueryUnitHistory(store.Database(), one);
    const CUnitHistory second = QueryUnitHistory(store.Database(), two);
    ASSERT_EQ(first.vecUnits.size(), 1u);
    ASSERT_EQ(second.vecUnits.size(), 1u);
    EXPECT_EQ(first.vecUnits[0].strOutcome, "PASS");
    EXPECT_EQ(second.vecUnits[0].strOutcome, "FAIL");
    EXPECT_EQ(first.vecUnits[0].strSerial, second.vecUnits[0].strSerial) << "the texts read alike";
    CTestReader db(File());
    // From 11:00 on the 15th three units are left: the two that look alike and the SN0002 retest
    // at 11:30. With a serial number present, unit_key equals serial_hex.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT serial_hex, unit_key FROM units WHERE start_ms >= ? ORDER BY start_ms"),
                      {QVariant::fromValue(*ParseIsoTime(QStringLiteral("2026-12-15T11:00:00.000+00:00")))}),
              (QStringList{"53 4E FF FE 30 31|53 4E FF FE 30 31", "53 4E FE FF 30 31|53 4E FE FF 30 31",
                           "53 4E 30 30 30 32|53 4E 30 30 30 32"}));
    // The label stands for the serial number it was scanned from; neither: the unit's own id.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT label_serial, unit_key = id FROM units WHERE serial = '' ORDER BY start_ms")),
              (QStringList{"TB0006|0", "|1", "|1"}));

    // The real program: raw bytes on the command line, and hex.
    struct CCase {
        std::string args;
        std::string outcome;
    } cases[] = {
        {"--history \"$(printf 'SN\\377\\37601')\"", "PASS"},
        {"--history \"$(printf 'SN\\376\\37701')\"", "FAIL"},
        {"--history-hex '53 4E FE FF 30 31'", "FAIL"},
        {"--history-hex 534efffe3031", "PASS"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.args);
        // A shell runs this: printf can then put raw bytes on the command line, and the variables
        // in front hold for this one program. Error output is joined to the normal output, so a
        // stray message would upset the line count below.
        const std::string command = "DORVA4_LOG_DIR='" + Folder().string() + "' QT_QPA_PLATFORM= DISPLAY= '" +
                                    DORVA4_TEST_PATH + "' " + c.args + " 2>&1";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        // Reads until the program closes its end, before pclose: a program whose output fills the
        // pipe would otherwise wait for a reader.
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0) << out;
        // One line for the unit and one more for its failed step: 2 lines for FAIL, 1 for PASS.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + (c.outcome == "FAIL")) << out;
        EXPECT_NE(out.find("\tkim\t" + c.outcome + "\t"), std::string::npos) << out;
    }
}

// A store that is a link (to a file, or dangling), a FIFO or a folder is refused, and
// nothing is made where a link leads.
TEST_F(UnitStoreTest, AStoreThatIsALinkOrAFifoIsRefused)
{
    QTemporaryDir elsewhere;
    // Lies outside the store's folder and does not exist; a file here after a case would mean that
    // a link was followed.
    const std::filesystem::path target = std::filesystem::path(elsewhere.path().toStdString()) / "planted.sqlite";
    struct CCase {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        const char* says;
    } cases[] = {
        {"dangling link", [&](const std::filesystem::path& file) { std::filesystem::create_symlink(target, file); }, "is a link"},
        {"link to a file",
         [&](const std::filesystem::path& file) {
             // Makes a full store beside the target under the store's usual name, not as
             // planted.sqlite, so the check that the target does not exist holds for this case
             // too.
             StoreKnownUnits(target.parent_path());
             std::filesystem::create_symlink(target.parent_path() / CUnitStore::kFileName, file);
         },
         "is a link"},
        {"FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is not a regular file"},
        {"folder", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }, "is not a regular file"},
        {"link as its log",
         [&](const std::filesystem::path& file) {
             // SQLite keeps its write-ahead log beside the database, under the same name with
             // "-wal" added. Here the store file itself is absent and only the log's name is a
             // link; += adds to the name, where /= would make a folder level.
             std::filesystem::path wal = file;
             wal += "-wal";
             std::filesystem::create_symlink(target, wal);
         },
         "-wal is a link"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so what one case planted is not in the way of the next; the
        // folder the links lead to is shared.
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        c.plant(folder / CUnitStore::kFileName);
        CUnitStore store(folder);
        std::string error;
        // The refusal has to come from Store itself, as an error text: nothing else is called on
        // the object before it.
        EXPECT_FALSE(store.Store(TestUnit("SN0009", "2026-12-15T12:00:00", "b", "o", {"version=PASS:V"}), CUnitStore::kWindow, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(target)) << "nothing made where the link leads";
    }
}

// A write waits for another program's lock at most 2 s, and an object waits so only
// once; asked to stop, it stops waiting at once; once the lock is free it writes.
TEST_F(UnitStoreTest, AWaitForTheLockIsBoundedAndHappensOnce)
{
    // Makes the tables first, so the writes below have nothing to wait for but the lock.
    StoreKnownUnits(Folder());
    CTestReader holder(File());
    // Takes SQLite's write lock at once, not at the first change, and keeps it until the ROLLBACK
    // below, as a program in the middle of a write would.
    holder.Rows(QStringLiteral("BEGIN IMMEDIATE"));
    // Tries to store one unit and gives the time that took in ms; the result and the error go out
    // through the references. Each call makes a unit with a new id, so a retry never meets its own
    // earlier row.
    const auto timed = [](CUnitStore& store, bool& bStored, std::string& error) {
        QElapsedTimer clock;
        clock.start();
        bStored = store.Store(TestUnit("SN0010", "2026-12-15T12:00:00", "b", "o", {"version=PASS:V"}), CUnitStore::kWindow, error);
        return clock.elapsed();
    };
    CUnitStore store(Folder());
    bool bStored = true;
    std::string error;
    const qint64 firstMs = timed(store, bStored, error);
    EXPECT_FALSE(bStored);
    // The wait may end 100 ms early or 4 s late: with 2 s to wait, between 1900 and 6000 ms.
    EXPECT_GE(firstMs, CUnitStore::kLockWaitMs - 100);
    EXPECT_LE(firstMs, CUnitStore::kLockWaitMs + 4000);
    EXPECT_NE(error.find("another program held it for 2 s"), std::string::npos) << error;
    const qint64 againMs = timed(store, bStored, error);
    EXPECT_FALSE(bStored);
    // Below the 2 s of a full wait, so a second wait by the same object would show. This keeps a
    // run of units from waiting 2 s each behind one stuck program.
    EXPECT_LE(againMs, 1500) << "the second unit does not wait again";

    // A new object, since the first has used up its one wait and would fail quickly for that
    // reason, not because of the stop.
    CUnitStore stopped(Folder());
    QElapsedTimer asked;
    asked.start();
    // The stop turns true after 300 ms, in the middle of the wait, so it has to be asked during
    // the wait and not just before it. The lambda keeps a reference to the clock, which must live
    // as long as the store may ask.
    stopped.SetStop([&asked] { return asked.elapsed() > 300; });
    const qint64 stoppedMs = timed(stopped, bStored, error);
    EXPECT_FALSE(bStored);
    EXPECT_LE(stoppedMs, 1500);
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;

    holder.Rows(QStringLiteral("ROLLBACK"));
    // The object that gave up twice writes as soon as the lock is free: having waited once bars it
    // from waiting, not from writing.
    timed(store, bStored, error);
    EXPECT_TRUE(bStored) << error;
}

// The units whose records the store lacks are taken in from the records, once; a
// start looks back 7 days, --upload at every day; records without an id stay out.
TEST_F(UnitStoreTest, UnitsWithARecordAndNoStoreRowAreTakenFromTheirRecords)
{
    // Starts are counted back from the present, since the catch-up does the same; fixed dates
    // would fall out of its 7 days.
    const long long now = WallNowMs();
    const long long day = 24LL * 3600 * 1000;
    std::vector<CUnitRecord> units;
    // In turn: stored already, missing, missing and 3 days old, missing and 10 days old, and one
    // that loses its id below.
    for (const long long start : {now - 60000, now - 30000, now - 3 * day, now - 10 * day, now - 20000}) {
        units.push_back(TestUnit("SN0100", "2026-12-15T10:00:00", "bench-1", "lee", {"version=PASS:V1"}));
        // Moves the unit's start and end only; its step keeps the time TestUnit gave it, which no
        // check here reads.
        units.back().nStartWallMs = start;
        units.back().nEndWallMs = start + 5000;
        units.back().strOrigin = CUnitStore::kWindow;
    }
    units.back().strId.clear();   // older than unit ids
    CUnitFiles files(Folder());
    for (const CUnitRecord& unit : units) {
        std::string error;
        ASSERT_TRUE(files.Write(unit, error)) << error;
    }
    CUnitStore store(Folder());
    // The first unit has both its record and its row, so taking it in again would be one too many.
    Store(store, units[0]);

    const CCatchUp week = CatchUpRecords(store, Folder(), kCatchUpDays);
    EXPECT_EQ(week.strError, "");
    // The units of 30 s and 3 days ago. The first is stored, the fourth is older than 7 days and
    // the fifth has no id.
    EXPECT_EQ(week.nTaken, 2);
    // A second pass over the same records takes nothing, as their ids are in the store by now.
    EXPECT_EQ(CatchUpRecords(store, Folder(), kCatchUpDays).nTaken, 0) << "once";
    // No number of days means no limit, so the unit of 10 days ago comes in; the one without an id
    // still does not.
    EXPECT_EQ(CatchUpRecords(store, Folder(), std::nullopt).nTaken, 1) << "the older one, for --upload";
    CTestReader db(File());
    QStringList ids;
    // Stops before the last unit, the one without an id, which must not appear in the store.
    for (std::size_t i = 0; i + 1 < units.size(); ++i)
        ids << QString::fromStdString(units[i].strId);
    // The ids are made anew in each run, so both sides are sorted before they are compared.
    ids.sort();
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT id FROM units ORDER BY id")), ids);
    // Units taken from records wait for upload just as those stored directly do.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT unit_id FROM outbox ORDER BY unit_id")), ids);
    // The origin comes from the record, as no origin is passed to the catch-up.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT DISTINCT origin FROM units")), QStringList{QStringLiteral("window")});
    // Four units of one step each; a unit taken in brings its steps along.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM steps")), QStringList{QStringLiteral("4")});
}

// A store of version 1 (before unit identities) is brought to this version in place:
// its columns added, its units keyed by their serial numbers, and new units go in.
TEST_F(UnitStoreTest, AVersionOneStoreIsUpgradedInPlace)
{
    {
        // Builds the old tables by hand: no serial_hex, unit_key or plan in units, and no
        // oldest_writer in schema_version. The block closes the connection before the store opens
        // the file.
        CTestReader db(File());
        // One statement a time, as Qt's SQLite driver runs a single statement for each query.
        for (const char* statement :
             {"CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (1)",
              "CREATE TABLE units (id TEXT PRIMARY KEY, start TEXT NOT NULL, \"end\" TEXT NOT NULL, start_ms BIGINT NOT NULL, "
              "station TEXT NOT NULL, operator TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL, serial TEXT NOT NULL, "
              "revision TEXT NOT NULL, label_serial TEXT NOT NULL, version TEXT NOT NULL, sw_version TEXT NOT NULL, "
              "banner TEXT NOT NULL, outcome TEXT NOT NULL, error TEXT NOT NULL, origin TEXT NOT NULL, tool_version TEXT NOT NULL)",
              "CREATE TABLE steps (unit_id TEXT NOT NULL REFERENCES units (id), seq INTEGER NOT NULL, name TEXT NOT NULL, "
              "outcome TEXT NOT NULL, value TEXT NOT NULL, reply TEXT NOT NULL, reply_hex TEXT NOT NULL, expected TEXT, "
              "error TEXT NOT NULL, start TEXT NOT NULL, duration_ms BIGINT NOT NULL, PRIMARY KEY (unit_id, seq))",
              "CREATE TABLE outbox (unit_id TEXT PRIMARY KEY)",
              "INSERT INTO units VALUES ('old-1', '2026-12-01T09:00:00.000+00:00', '2026-12-01T09:01:00.000+00:00', 1764579600000, "
              "'bench-1', 'lee', 'COM1', '', 'SN0001', 'REV2', '', 'V1', '', '', 'FAIL', '', 'station', '1.0.0.1')",
              "INSERT INTO units VALUES ('old-2', '2026-12-01T10:00:00.000+00:00', '2026-12-01T10:01:00.000+00:00', 1764583200000, "
              "'bench-1', 'lee', 'COM1', '', '', '', 'LBL-9', '', '', '', 'ERROR', 'no answer', 'station', '1.0.0.1')"})
            db.Rows(QString::fromLatin1(statement));
    }
    // No call asks for the upgrade: storing the first unit brings it about, and the rest go into
    // the upgraded tables.
    StoreKnownUnits(Folder());
    CTestReader db(File());
    // The same version row as in a new store, so an upgraded file and a new one count alike from
    // here on.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT version, oldest_writer FROM schema_version")), QStringList{QStringLiteral("3|2")});
    // With the indexes the yield figures read (added by version 3).
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name IN "
                                     "('units_counted', 'steps_failed') ORDER BY name")),
              (QStringList{QStringLiteral("steps_failed"), QStringLiteral("units_counted")}));
    // old-1 is keyed by its serial number's bytes. old-2 has none, so serial_hex stays empty and
    // the key is its label LBL-9 in hex, 4C 42 4C 2D 39. The plan, unknown to version 1, is empty.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT id, serial_hex, unit_key, plan FROM units WHERE id LIKE 'old-%' ORDER BY id")),
              (QStringList{"old-1|53 4E 30 30 30 31|53 4E 30 30 30 31|", "old-2||4C 42 4C 2D 39|"}));
    CUnitStore store(Folder());
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    // The two known SN0001 attempts and old-1: the old unit is found under the same key as the new
    // ones.
    EXPECT_EQ(QueryUnitHistory(store.Database(), "SN0001").vecUnits.size(), 3u);
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'units_key'")),
              QStringList{QStringLiteral("units_key")});
}

// Several programs write one store at once (the window and station runs on several
// ports): every unit arrives whole, none twice; the tables were made once.
TEST_F(UnitStoreTest, SeveralProgramsWritingAtOnceLoseNothing)
{
    constexpr int kPrograms = 4, kUnits = 40;
    // Held by pointer because a QProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < kPrograms; ++i) {
        auto program = std::make_unique<QProcess>();
        // What a writer reports as its error shows up in this test's own error output.
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Returns without waiting for the program to finish, so the four run side by side, each
        // with its own prefix; waiting here would make them write one after another and test
        // nothing.
        program->start(QStringLiteral(DORVA4_STORE_WRITER),
                       {m_dir.path(), QStringLiteral("bench%1").arg(i), QString::number(kUnits)});
        programs.push_back(std::move(program));
    }
    for (auto& program : programs) {
        // Up to two minutes for each program. A program that was refused the lock ends with 1,
        // which the exit code below shows.
        ASSERT_TRUE(program->waitForFinished(120000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
    }
    CTestReader db(File());
    // arg() fills all three places with 4 * 40 = 160. As many different ids and serial numbers as
    // rows means that no unit is missing or there twice; the prefixes keep the programs' serial
    // numbers apart.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT id), COUNT(DISTINCT serial) FROM units")),
              QStringList{QStringLiteral("%1|%1|%1").arg(kPrograms * kUnits)});
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT station, COUNT(*) FROM units GROUP BY station ORDER BY station")),
              (QStringList{"bench0|40", "bench1|40", "bench2|40", "bench3|40"}));
    // Each unit is written with 4 steps, so 160 * 4 = 640 rows.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM steps")), QStringList{QString::number(kPrograms * kUnits * 4)});
    // The sum alone could hide a unit with 3 steps beside one with 5; this counts the units that
    // have any number but 4.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM units u WHERE (SELECT COUNT(*) FROM steps s WHERE s.unit_id = u.id) <> 4")),
              QStringList{QStringLiteral("0")});
    // Joined to units, so an outbox row that names no stored unit does not count.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*) FROM outbox o JOIN units u ON u.id = o.unit_id")),
              QStringList{QString::number(kPrograms * kUnits)});
    // Whichever program came first made the tables; had a second made them too, there would be
    // another version row.
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT COUNT(*), MAX(version) FROM schema_version")), QStringList{QStringLiteral("1|3")});
}

// The schema's statements, one each, whatever its comments and quoted texts hold.
TEST(SqlStatements, SplitsAtSemicolonsOutsideQuotesAndComments)
{
    // The last script has semicolons and a comment but no statement, and must give an empty list.
    // A doubled quote, as in 'it''s', does not end the quoted text, so the semicolon and the
    // dashes after it stay part of the statement.
    struct CCase {
        const char* script;
        QStringList want;
    } cases[] = {
        {"CREATE TABLE a (x INT); CREATE TABLE b (y INT);", {"CREATE TABLE a (x INT)", "CREATE TABLE b (y INT)"}},
        {"-- a comment; with a semicolon\nSELECT 1;  -- after;\n", {"SELECT 1"}},
        {"SELECT 'a;b', \"c;d\" FROM t;SELECT 'it''s; -- no comment'", {"SELECT 'a;b', \"c;d\" FROM t", "SELECT 'it''s; -- no comment'"}},
        {"  ;;\n-- only a comment\n", {}},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(SqlStatements(QString::fromUtf8(c.script)), c.want) << c.script;
    // The built-in schema is package/site-schema.sql, statement for statement.
    QFile file(QStringLiteral(DORVA4_SITE_SCHEMA_SQL));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A change to either the SQL file or the built-in text without the other fails here.
    EXPECT_EQ(QString::fromUtf8(SiteSchemaText()), QString::fromUtf8(file.readAll()));
    const QStringList statements = SqlStatements(QString::fromUtf8(SiteSchemaText()));
    EXPECT_EQ(statements.size(), 9);   // 3 tables, 5 indexes, the version
    // The version row it writes is the program's.
    EXPECT_TRUE(statements.last().contains(QStringLiteral("SELECT %1, %2 WHERE").arg(kSiteSchemaVersion).arg(kSiteSchemaOldestWriter)))
        << statements.last().toStdString();
}

// Qt's SQL drivers' own lines are dropped; every other message reaches the handler
// installed before.
TEST(SqlMessages, TheDriversLinesAreDroppedAndOthersPassOn)
{
    // Static, because Qt takes a plain function pointer as its handler and a lambda that captured
    // a local could not become one.
    static QStringList seen;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { seen << text; });
    // Installed after the recording handler, which is thereby the one "installed before" that
    // messages are passed on to.
    InstallSqlMessageFilter();
    qWarning("QPSQLDriver::rollbackTransaction: Database not open");
    qWarning("Unable to free statement: connection pointer is NULL");
    qWarning("QSqlQuery::value: not positioned on a valid record");
    // This text says nothing of a driver; it is the category that has to get it dropped, while the
    // three lines above come without a category of their own.
    const QLoggingCategory driver("qt.sql.qsqlite");
    qCWarning(driver) << "a category of the drivers'";
    qWarning("the tool's own line");
    EXPECT_EQ(seen, QStringList{QStringLiteral("the tool's own line")});
}

namespace {

// The manual's SQL blocks in "Many benches, one history", by the title of each (its
// first line, a comment).
std::map<QString, QString> ReadmeQueries()
{
    // Reads the page as it stands on disk, so editing a query there changes what these tests run.
    QFile file(QStringLiteral(DORVA4_QUERIES_PAGE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n## Many benches, one history\n"));
    EXPECT_GE(start, 0);
    // Searched from start + 1, as a search from start would find this section's own heading. When
    // no further heading follows, mid() with -1 takes the rest of the page.
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    text = text.mid(start, end < 0 ? -1 : end - start);
    std::map<QString, QString> queries;
    // The first line, a comment, becomes the title and the rest the query. The dot has to match
    // line ends for queries of several lines, and the lazy .*? stops at the nearest closing fence;
    // a greedy one would run on to the last block.
    static const QRegularExpression block(QStringLiteral("```sql\\n-- ([^\\n]*)\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        queries[m.captured(1)] = m.captured(2);
    }
    return queries;
}

// What each query gives on the known units, row by row.
const std::map<QString, QStringList>& ExpectedResults()
{
    // Worked out from the known units, whose attempts last 30 s each. On the 15th bench-2 has four
    // first attempts with one pass, 25 percent: the SN0001 pass is a retest and the ABORTED one is
    // left out. ifm with FAIL E07 counts 2 because the padded words and the plain ones fall
    // together. Of 14 attempts, leaving out one INCOMPLETE and one ABORTED gives the 12 in the
    // last result.
    static const std::map<QString, QStringList> results = {
        {QStringLiteral("A unit's history, newest first, with the steps that did not pass"),
         {"2026-12-15T10:20:00.000+00:00|bench-2|kim|PASS||||",
          "2026-12-14T09:10:00.000+00:00|bench-1|lee|FAIL|ifm|FAIL|FAIL|FAIL E07"}},
        {QStringLiteral("First-pass yield per day and station: each unit's first attempt only (whole percent, rounded down)"),
         {"2026-12-14|bench-1|2|1|50", "2026-12-14|bench-2|2|0|0", "2026-12-15|bench-1|1|1|100",
          "2026-12-15|bench-2|4|1|25"}},
        {QStringLiteral("The steps that fail most, with the terminal's words (FAIL, ERROR, TIMEOUT; not ABORTED)"),
         {"entry|the terminal did not answer the entry code|2", "ifm|FAIL E07|2", "ifm||1", "msr||1", "serial||1",
          "version||1"}},
        {QStringLiteral("Attempts per hour and station, INCOMPLETE and ABORTED ones apart"),
         {"2026-12-14T09|bench-1|2|0", "2026-12-14T10|bench-2|2|0", "2026-12-14T11|bench-2|1|0",
          "2026-12-15T10|bench-1|1|1", "2026-12-15T10|bench-2|3|1", "2026-12-15T11|bench-1|1|0",
          "2026-12-15T11|bench-2|2|0"}},
        {QStringLiteral("Retests: the units tested more than once, each attempt's outcome in order"),
         {"SN0001|53 4E 30 30 30 31|2026-12-14T09:10:00.000+00:00|bench-1|FAIL",
          "SN0001|53 4E 30 30 30 31|2026-12-15T10:20:00.000+00:00|bench-2|PASS",
          "SN0002|53 4E 30 30 30 32|2026-12-14T09:40:00.000+00:00|bench-1|PASS",
          "SN0002|53 4E 30 30 30 32|2026-12-15T11:30:00.000+00:00|bench-1|FAIL",
          "SN0005|53 4E 30 30 30 35|2026-12-15T10:30:00.000+00:00|bench-1|INCOMPLETE",
          "SN0005|53 4E 30 30 30 35|2026-12-15T10:40:00.000+00:00|bench-1|PASS",
          "TB0006|54 42 30 30 30 36|2026-12-14T10:00:00.000+00:00|bench-2|ERROR",
          "TB0006|54 42 30 30 30 36|2026-12-14T10:05:00.000+00:00|bench-2|PASS"}},
        {QStringLiteral("Test time per plan: attempts by 10 s from start to end (INCOMPLETE and ABORTED ones left out)"),
         {"|30|12"}},
    };
    return results;
}

// The manual's queries, as they stand there, on a database holding the known units.
void CheckReadmeQueries(const QSqlDatabase& db)
{
    const std::map<QString, QString> queries = ReadmeQueries();
    // Equal counts, and each expected title found below: together they mean that a query added to
    // the manual needs its result here, and a changed title is noticed.
    ASSERT_EQ(queries.size(), ExpectedResults().size());
    for (const auto& [title, want] : ExpectedResults()) {
        SCOPED_TRACE(title.toStdString());
        ASSERT_EQ(queries.count(title), 1u);
        // Trimmed first, because a semicolon followed by a line end would not be at the end of the
        // text.
        QString sql = queries.at(title).trimmed();
        if (sql.endsWith(u';'))
            sql.chop(1);
        EXPECT_EQ(QueryRows(db, sql), want);
    }
}

}  // namespace

TEST_F(UnitStoreTest, TheReadmeQueriesGiveTheExpectedResultsOnSqlite)
{
    // The file is read by a connection of the test's own, so the queries run without the program's
    // store object, as someone following the manual would run them.
    StoreKnownUnits(Folder());
    CTestReader db(File());
    CheckReadmeQueries(db.Db());
}

#ifdef DORVA4_WITH_PG_FIXTURE
// The same on a PostgreSQL server of the test's own, the known units uploaded there
// from the bench's store as a bench uploads them; and the history query there too.
TEST_F(UnitStoreTest, TheReadmeQueriesGiveTheExpectedResultsOnPostgreSQL)
{
    CPostgresServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    StoreKnownUnits(Folder());
    const CSiteSetting site = ParseSiteSetting(server.TcpConnInfo().toStdString());
    {
        // In a block, so the upload is finished and its object gone before the test opens its own
        // connection to the server.
        CSiteUpload upload(File(), site);
        const CUploadCount count = upload.Run();
        // All 14 units wait in the outbox after StoreKnownUnits; both counts are fatal because the
        // queries below need the full set.
        ASSERT_EQ(count.nSent, 14) << count.strError;
        ASSERT_EQ(count.nLeft, 0);
    }
    const QString name = QStringLiteral("readme-queries");
    std::string error;
    ASSERT_TRUE(OpenSite(site, name, error)) << error;
    {
        // The false keeps Qt from opening the connection itself, as OpenSite has done so. The
        // handle lives in this block so that it is gone before CloseSite is called with the name.
        const QSqlDatabase db = QSqlDatabase::database(name, false);
        CheckReadmeQueries(db);
        // The function used on SQLite above, here on a server's connection: the same unit has to
        // come back in the same order and with the same start text.
        const CUnitHistory history = QueryUnitHistory(db, "SN0002");
        ASSERT_EQ(history.vecUnits.size(), 2u) << history.strError;
        EXPECT_EQ(history.vecUnits[0].strStart, "2026-12-15T11:30:00.000+00:00");
        ASSERT_EQ(history.vecUnits[0].vecNotPassed.size(), 1u);
        EXPECT_EQ(history.vecUnits[0].vecNotPassed[0].strValue, "Bad Card");
    }
    CloseSite(name);
}
#endif

namespace {

// A program's exit status and output. The status stays -1 when the program did not finish, which
// none of its exit codes can be mistaken for here.
struct CRun {
    int status = -1;
    QString out, err;
};

// Runs the real program with this process's environment, changed in the copy only, so the tests'
// own settings stay as they are.
CRun RunTool(const QStringList& args, const QString& logDir)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DORVA4_LOG_DIR"), logDir);
    // Taken out, not emptied: the program has to do without a display and without a platform named
    // by the environment.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(DORVA4_TEST_PATH), args);
    // False after 60 s, and also when the program could not be started. Returning destroys the
    // QProcess, which kills a program still running.
    if (!tool.waitForFinished(60000))
        return {};
    return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
}

}  // namespace

// --history and --history --json from the real program, without a display.
TEST_F(UnitStoreTest, HistoryCommandPrintsTextAndJson)
{
    StoreKnownUnits(Folder());
    const CRun text = RunTool({QStringLiteral("--history"), QStringLiteral("SN0001")}, m_dir.path());
    EXPECT_EQ(text.status, 0) << text.err.toStdString();
    // A unit's line begins with its start and a step's line with a tab. The pass has no step
    // lines, and SENT is not listed under the failure; the origins follow from positions 1 and 0.
    EXPECT_EQ(text.out.toStdString(),
              "2026-12-15T10:20:00.000+00:00\tbench-2\tkim\tPASS\twindow\n"
              "2026-12-14T09:10:00.000+00:00\tbench-1\tlee\tFAIL\tstation\n"
              "\tifm\tFAIL\tFAIL\tFAIL E07\n");
    EXPECT_EQ(text.err, "");

    const CRun json = RunTool({QStringLiteral("--history"), QStringLiteral("SN0003"), QStringLiteral("--json")}, m_dir.path());
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    // Output that is not JSON gives an empty object, so the checks below fail one by one without a
    // crash.
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("serial")).toString(), QStringLiteral("SN0003"));
    EXPECT_EQ(o.value(QStringLiteral("source")).toString(), QStringLiteral("local"));
    const QJsonArray units = o.value(QStringLiteral("units")).toArray();
    ASSERT_EQ(units.size(), 1);
    const QJsonObject unit = units[0].toObject();
    EXPECT_EQ(unit.value(QStringLiteral("start")).toString(), QStringLiteral("2026-12-14T11:05:00.000+00:00"));
    // The same moment as "start", as a whole number of ms.
    EXPECT_EQ(unit.value(QStringLiteral("start_ms")).toInteger(), *ParseIsoTime(QStringLiteral("2026-12-14T11:05:00.000+00:00")));
    EXPECT_EQ(unit.value(QStringLiteral("station")).toString(), QStringLiteral("bench-2"));
    EXPECT_EQ(unit.value(QStringLiteral("operator")).toString(), QStringLiteral("kim"));
    EXPECT_EQ(unit.value(QStringLiteral("origin")).toString(), QStringLiteral("window"));
    EXPECT_EQ(unit.value(QStringLiteral("outcome")).toString(), QStringLiteral("FAIL"));
    EXPECT_EQ(unit.value(QStringLiteral("revision")).toString(), QStringLiteral("REV2"));
    EXPECT_EQ(unit.value(QStringLiteral("id")).toString().size(), 36);
    // Qt keeps an object's keys sorted, so the compact text is the same each time and can be
    // compared whole; the array keeps the order of the steps.
    EXPECT_EQ(QJsonDocument(unit.value(QStringLiteral("not_passed")).toArray()).toJson(QJsonDocument::Compact),
              R"([{"error":"","name":"serial","outcome":"TIMEOUT","value":""},{"error":"","name":"msr","outcome":"FAIL","value":"FAIL"}])");

    // A serial number without units is an answer, not a failure: status 0 and nothing on the
    // normal output, so a script reading it gets no line, with the explanation on the error
    // output.
    const CRun none = RunTool({QStringLiteral("--history"), QStringLiteral("SN9999")}, m_dir.path());
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "DORVA4_Test: no unit with serial number SN9999 was stored.\n");
    // With the store off the question cannot be answered, so the status is 1 and not the 0 of an
    // empty history.
    const CRun off = RunTool({QStringLiteral("--history"), QStringLiteral("SN0001")}, QStringLiteral("off"));
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.out, "");
    EXPECT_EQ(off.err, "DORVA4_Test: no history: the bench's unit store is off (DORVA4_LOG_DIR=off)\n");
    // Two commands that do not go together are a usage error with a status of its own, 2, even
    // though the store is there.
    const CRun bad = RunTool({QStringLiteral("--history"), QStringLiteral("SN0001"), QStringLiteral("--list-ports")}, m_dir.path());
    EXPECT_EQ(bad.status, 2);
}

int main(int argc, char** argv)
{
    // The records' times in UTC, here and in the programs started.
    return RunTests<QCoreApplication>(argc, argv, {.pszPlatform = nullptr, .bUtc = true});
}
