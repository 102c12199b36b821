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
        EXPECT_EQ(outputs.Prepare(c.report, c.junit, error), c.ok) << c.what << ": " << error;
        EXPECT_EQ(error.empty(), c.ok) << c.what;
        EXPECT_EQ(error.substr(0, c.says.size()), c.says) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(dir / "real"));
    fs::remove_all(dir);
}
