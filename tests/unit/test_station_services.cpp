// The window services of a station run over the scripted link: real timers, the
// card wait cut short by the first signal, the window's close path on the second.
#include "ControlIds.h"
#include "DORVA4_TestDlg.h"
#include "ScriptedLink.h"
#include "StationOutputs.h"
#include "StationServices.h"
#include "StationSignals.h"
#include "TimerIds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {
struct CStationBench {
    CStationBench()
        : services("COM3", "38400", [this](int id, const std::string& bytes) { shown.push_back({id, bytes}); },
                   [this](const std::string& text, DialogServices::Icon) { messages.push_back(text); }),
          dlg(link, services, "@@@5193@@@")
    {
        services.Attach(dlg);
        link.SetPorts({3});
    }
    CScriptedLink link;   // its own clock: its waits take no real time
    std::vector<std::pair<int, std::string>> shown;
    std::vector<std::string> messages;
    CStationServices services;
    CDORVA4_TestDlg dlg;
};
}  // namespace

TEST(StationServices, EntersTestModeThroughTheWindowsTimers)
{
    CStationBench b;
    b.link.ScriptReply("DORVA4 TEST MODE");
    b.dlg.OnSetTestMode();
    EXPECT_TRUE(b.services.IsPending(TIMER_REOPEN));
    ASSERT_TRUE(b.services.RunUntil([&] { return b.dlg.InTestMode(); }));
    EXPECT_EQ(b.link.OpeningStrings(),
              (std::vector<std::string>{"\\\\.\\COM3,38400,N,8,1", "\\\\.\\COM3,115200,N,8,1"}));
    EXPECT_EQ(b.services.Label(ctl::SwVersionText), "DORVA4 TEST MODE");
    ASSERT_FALSE(b.shown.empty());
    EXPECT_EQ(b.shown.front(), (std::pair<int, std::string>{ctl::SwVersionText, "DORVA4 TEST MODE"}));
    EXPECT_TRUE(b.messages.empty());
    // Nothing is left to wait for once the poll is the only timer and never ends: RunUntil
    // returns when its condition holds, and false when no timer could change it.
    b.services.KillTimer(TIMER_POLL);
    b.services.KillTimer(TIMER_POLL_CLEAR);
    EXPECT_FALSE(b.services.RunUntil([] { return false; }));
}

TEST(StationServices, OpenFailureIsTheWindowsMessage)
{
    CStationBench b;
    b.link.FailNextOpen({"COM3", "/dev/ttyS2", "No such device."});
    b.dlg.OnSetTestMode();
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0], "Cannot open the serial port COM3 (/dev/ttyS2).\n\nNo such device.");
    EXPECT_TRUE(b.link.SentBytes().empty());
    EXPECT_FALSE(b.services.IsPending(TIMER_REOPEN));
}

TEST(StationServices, FirstSignalEndsTheCardWaitSecondClosesAsTheWindowDoes)
{
    CStationBench b;
    b.dlg.OnSetTestMode();
    ASSERT_TRUE(b.services.RunUntil([&] { return b.dlg.InTestMode(); }));
    b.link.ClearRecords();

    RaiseStationSignal(SIGINT);
    b.dlg.OnIfm();
    EXPECT_EQ(b.services.Label(ctl::IcResultText), "Wait IC Card...");
    ASSERT_TRUE(b.services.RunUntil([&] { return b.services.Label(ctl::IcResultText) != "Wait IC Card..."; }));
    EXPECT_EQ(b.services.Label(ctl::IcResultText), "Timeout");
    std::size_t cardReads = 0;
    for (const auto& r : b.link.Receives())
        cardReads += !r.timed;
    EXPECT_EQ(cardReads, 0u) << "no read after the signal";
    EXPECT_FALSE(b.services.Closed());

    RaiseStationSignal(SIGINT);
    b.services.DrainEvents();
    EXPECT_TRUE(b.services.Closed());
    EXPECT_EQ(b.link.SentBytes(), (std::vector<std::string>{"IFM", "END"}));
    EXPECT_FALSE(b.link.IsOpen());
    EXPECT_EQ(StationSignalExitCode(), 130);
}

// The output files are checked before anything is sent: a folder that cannot take
// the file, and one file named twice (also through a link), are refused; nothing is
// left behind by the check.
TEST(StationOutputs, PrepareRefusesWhatCouldNotBeWrittenAndLeavesNothing)
{
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("dorva4-outputs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    std::error_code linkError;   // Windows may not allow links: then that case is the plain name again
    fs::create_directory_symlink(dir / "real", dir / "link", linkError);
    const fs::path linked = linkError ? dir / "real" : dir / "link";
    const auto q = [&](const fs::path& p) { return std::optional<QString>(QString::fromStdString(p.string())); };
    const std::string same = "--report and --junit name the same file: " + (dir / "real/unit.xml").string();
    const struct {
        const char* what;
        std::optional<QString> report, junit;
        bool ok;
        std::string says;   // the error begins so
    } cases[] = {
        {"two files", q(dir / "real/unit.json"), q(dir / "real/unit.xml"), true, ""},
        {"standard output and a file", QStringLiteral("-"), q(dir / "real/unit.xml"), true, ""},
        {"one file twice", q(dir / "real/unit.xml"), q(dir / "real/unit.xml"), false, same},
        {"one file through a link", q(linked / "unit.xml"), q(dir / "real/unit.xml"), false, same},
        {"one file by a longer way", q(dir / "real/../real/unit.xml"), q(dir / "real/unit.xml"), false, same},
        {"no such folder", q(dir / "none/unit.json"), std::nullopt, false,
         "cannot write " + (dir / "none/unit.json").string() + ": "},
        {"a folder", q(dir / "real"), std::nullopt, false, "cannot write " + (dir / "real").string() + ": "},
    };
    for (const auto& c : cases) {
        std::string error;
        CStationOutputs outputs;
        EXPECT_EQ(outputs.Prepare(c.report, c.junit, std::nullopt, error), c.ok) << c.what << ": " << error;
        EXPECT_EQ(error.empty(), c.ok) << c.what;
        EXPECT_EQ(error.substr(0, c.says.size()), c.says) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(dir / "real"));
    fs::remove_all(dir);
}

// An output named after one of the tool's own files in the log folder, however it
// gets there (a link, a dangling link, "..", a relative name, a hard link), is a
// usage error; a file beside them that is not the tool's is not.
TEST(StationOutputs, PrepareRefusesTheToolsOwnFiles)
{
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("dorva4-own-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    const fs::path log = dir / "log", day = log / "units" / "2026-12-15";
    fs::create_directories(day);
    fs::create_directories(dir / "out");
    for (const fs::path& own : {log / "units.sqlite", log / "units.sqlite-wal", log / "line-2026-12-15.log",
                                log / "units-2026-12-15.csv", day / "120000-SIM1.json"})
        std::ofstream(own) << "own";
    const auto link = [&](const fs::path& to, const char* name) {
        std::error_code ec;   // Windows may not allow links: that case is left out
        fs::create_symlink(to, dir / "out" / name, ec);
        return ec ? std::optional<fs::path>() : dir / "out" / name;
    };
    std::error_code ec;
    fs::create_hard_link(log / "units.sqlite", dir / "out" / "hard.json", ec);
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "out");
    const struct {
        const char* what;
        std::optional<fs::path> report;
        const char* says;   // empty: no own file
    } cases[] = {
        {"the store", log / "units.sqlite", "the unit store"},
        {"its write-ahead log", log / "units.sqlite-wal", "the unit store"},
        {"its shared memory, not there yet", log / "units.sqlite-shm", "the unit store"},
        {"the upload's lock", log / "units.sqlite-upload.lock", "the site upload's lock"},
        {"the line log", log / "line-2026-12-15.log", "the line log"},
        {"tomorrow's line log", log / "line-2026-12-16.log", "the line log"},
        {"the CSV", log / "units-2026-12-15.csv", "the day's unit CSV"},
        {"a unit record", day / "120000-SIM1.json", "a unit record"},
        {"a new name among the records", day / "other.json", "a unit record"},
        {"by a longer way", log / "units" / ".." / "units.sqlite", "the unit store"},
        {"relative", fs::path("..") / "log" / "units.sqlite", "the unit store"},
        {"through a link", link(log / "units.sqlite", "store.json"), "the unit store"},
        {"through a dangling link", link(log / "units.sqlite-shm", "dangling.json"), "the unit store"},
        {"through a relative link", link(fs::path("..") / "log" / "units-2026-12-15.csv", "rel.csv"),
         "the day's unit CSV"},
        {"a hard link", ec ? std::nullopt : std::optional(dir / "out" / "hard.json"), "the unit store"},
        {"another file in the log folder", log / "notes.json", ""},
        {"a file elsewhere", dir / "out" / "unit.json", ""},
    };
    for (const auto& c : cases) {
        if (!c.report)
            continue;   // no link on this system
        std::string error;
        CStationOutputs outputs;
        const QString name = QString::fromStdString(c.report->string());
        EXPECT_EQ(outputs.Prepare(name, std::nullopt, log, error), !*c.says) << c.what << ": " << error;
        if (*c.says) {
            EXPECT_EQ(error, "--report names " + std::string(c.says) + ", one of the tool's own files: " +
                                 name.toStdString())
                << c.what;
        }
        error.clear();
        EXPECT_EQ(CStationOutputs().Prepare(std::nullopt, name, log, error), !*c.says) << c.what;
        EXPECT_EQ(error.rfind("--junit names", 0) == 0, *c.says != '\0') << c.what << ": " << error;
    }
    // With the log folder off, nothing is the tool's.
    std::string error;
    EXPECT_TRUE(CStationOutputs().Prepare(QString::fromStdString((log / "units.sqlite").string()), std::nullopt,
                                          std::nullopt, error))
        << error;
    fs::current_path(previous);
    fs::remove_all(dir);
}
