// The record of the line: the observing link over the scripted link on the virtual
// clock, the rows' text forms, and the daily log on disk.
#include "ControlIds.h"
#include "TerminalText.h"
#include "DORVA4_TestDlg.h"
#include "LineLog.h"
#include "LineRecorder.h"
#include "ObservedLink.h"
#include "ScriptedLink.h"
#include "TimeZone.h"
#include "TimerIds.h"
#include "VirtualClock.h"
#include "VirtualDialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Windows decodes the terminal's text with the ANSI code page unless told otherwise;
// the texts here follow the UTF-8 rules.
[[maybe_unused]] const bool s_bUtf8 = SetTextEncoding("utf-8");
#endif

// The dialog on the virtual clock, its link observed and recorded.
struct CRecordedBench {
    explicit CRecordedBench(std::string entryCode)
        : scripted(clock),
          recorder([this] { return clock.Now(); }, [this] { return kNoon + clock.Now(); }),
          link(scripted, recorder, [this] { return clock.Now(); }),
          services(clock),
          dlg(link, services, std::move(entryCode))
    {
        services.Attach(dlg);
        recorder.AddSink([this](const CLineRow& row) { rows.push_back(row); });
        scripted.SetPorts({3});
        dlg.OnInitDialog();
    }

    // Rows as "<ms> <port> <speed> <direction> | <hex> | <text>".
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const CLineRow& r : rows)
            out.push_back(std::to_string(r.nMs) + " " + r.strPort + " " + r.Speed() + " " + r.Direction() + " | " +
                          r.Hex() + " | " + r.Text());
        return out;
    }

    static constexpr long long kNoon = 1'800'000'000'000LL;
    CVirtualClock clock;
    CScriptedLink scripted;
    CLineRecorder recorder;
    CObservedLink link;
    CVirtualDialog services;
    CDORVA4_TestDlg dlg;
    std::vector<CLineRow> rows;
};

}  // namespace

TEST(LineRecord, TypicalRunIsRecordedChunkByChunkWithTheEntryCodeLeftOut)
{
    const std::string code = "Zq-secret-42";   // not the factory code; 12 bytes
    CRecordedBench b(code);
    b.services.SelectBaud("38400");
    b.scripted.ScriptReply("DORVA4 TEST MODE");
    b.services.Click(ctl::SetTestMode);
    b.services.RunUntil(b.services.DueTime(TIMER_REOPEN));
    b.services.RunUntil(b.clock.Now());   // the poll that fell due meanwhile finds nothing
    b.scripted.ScriptReply("DORVA4 V1.02");
    b.services.Click(ctl::Version);
    b.scripted.ScriptReply("GOOD");
    b.services.Click(ctl::Ifm);
    b.services.RunUntil(b.services.DueTime(TIMER_IC_WAIT));
    b.scripted.ScriptReply("\x01zz\xff"s);   // unsolicited, taken by the poll
    b.services.RunUntil(b.services.DueTime(TIMER_POLL));
    b.services.Click(ctl::EndTestMode);

    // The scripted link serves each reply 50 ms (one gap) after the call began.
    const std::vector<std::string> expected = {
        "0 COM3 38400 → sent |  | (entry code, 12 bytes)",
        "50 COM3 38400 ← received | 44 4F 52 56 41 34 20 54 45 53 54 20 4D 4F 44 45 | DORVA4 TEST MODE",
        "2110 COM3 115200 → sent | 56 45 52 | VER",
        "2160 COM3 115200 ← received | 44 4F 52 56 41 34 20 56 31 2E 30 32 | DORVA4 V1.02",
        "2160 COM3 115200 → sent | 49 46 4D | IFM",
        "2220 COM3 115200 ← received | 47 4F 4F 44 | GOOD",
        "2660 COM3 115200 ← received | 01 7A 7A FF | .zz.",
        "2660 COM3 115200 → sent | 42 55 5A 30 33 | BUZ03",
        "3660 COM3 115200 → sent | 45 4E 44 | END",
    };
    EXPECT_EQ(b.Lines(), expected);
    // The link underneath got the code itself, marked; nothing else was marked.
    ASSERT_FALSE(b.scripted.Sends().empty());
    EXPECT_EQ(b.scripted.Sends()[0].bytes, code);
    for (std::size_t i = 0; i < b.scripted.Sends().size(); ++i)
        EXPECT_EQ(b.scripted.Sends()[i].secret, i == 0) << i;
    for (const CLineRow& row : b.rows) {
        EXPECT_EQ(row.PlainLine().find(code), std::string::npos);
        EXPECT_EQ(row.strBytes.find(code), std::string::npos);
    }
}

TEST(LineRecord, OnlyWhatWentOnTheLineIsRecorded)
{
    CVirtualClock clock;
    CScriptedLink scripted(clock);
    CLineRecorder recorder;
    std::vector<CLineRow> rows;
    recorder.AddSink([&](const CLineRow& row) { rows.push_back(row); });
    CObservedLink link(scripted, recorder, [&] { return clock.Now(); });
    char buffer[64];

    // No port open: nothing went out or came in; a secret mark is used up all the same.
    link.LinkMarkNextSendSecret();
    EXPECT_LT(link.LinkSend(3, "VER"), 0);
    EXPECT_LT(link.LinkReceive(64, buffer), 0);
    EXPECT_TRUE(rows.empty());

    // A bad opening string keeps the port name it names, without a speed.
    scripted.SucceedNextOpen();
    link.LinkOpen("\\\\.\\COM7,fast,N,8,1");
    EXPECT_EQ(link.LinkSend(3, "VER"), 3);
    scripted.ScriptNothing();
    EXPECT_EQ(link.LinkReceiveTimed(64, buffer, 50, 50), 0);
    scripted.ScriptReply("AB\0C"s);
    EXPECT_EQ(link.LinkReceiveTimed(2, buffer, 50, 50), 2);
    EXPECT_EQ(link.LinkReceive(64, buffer), 2);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Text(), "VER") << "the mark was for the failed send only";
    EXPECT_EQ(rows[0].strPort, "COM7");
    EXPECT_EQ(rows[0].Speed(), "");
    EXPECT_EQ(rows[1].strBytes, "AB");
    EXPECT_EQ(rows[2].strBytes, "\0C"s);   // zero bytes are kept in the record
    EXPECT_EQ(rows[2].Hex(), "00 43");

    // The other operations pass straight through.
    link.LinkPrepareReceive();
    link.LinkClose();
    EXPECT_EQ(scripted.PrepareReceives().size(), 1u);
    EXPECT_EQ(scripted.Closes().size(), 1u);
    EXPECT_FALSE(scripted.IsOpen());
}

namespace {

// A scripted link whose receives also drop bytes, as the real link drops the rest
// of an over-long reply.
class CDroppingLink : public CScriptedLink {
public:
    using CScriptedLink::CScriptedLink;
    std::string strDropNext;   // handed over after the next receive
    std::string LinkTakeDropped() override { return std::exchange(strDropNext, {}); }
};

struct CEchoLine {
    CEchoLine() : link(scripted, recorder, [this] { return clock.Now(); })
    {
        recorder.AddSink([this](const CLineRow& row) { rows.push_back(row); });
        scripted.SucceedNextOpen();
        link.LinkOpen("\\\\.\\COM3,38400,N,8,1");
    }
    void SendCode()
    {
        link.LinkMarkNextSendSecret();
        link.LinkSend(static_cast<int>(kCode.size()), kCode.data());
    }
    // One receive of `bytes` into a zeroed 32-byte buffer: the count, and the
    // buffer as the window reads it (up to its first zero).
    std::pair<int, std::string> Receive(const std::string& bytes)
    {
        std::array<char, 32> buffer{};
        scripted.ScriptReply(bytes);
        const int n = link.LinkReceiveTimed(32, buffer.data(), 50, 300);
        return {n, std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()))};
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const CLineRow& row : rows)
            out.push_back(row.Direction() + " " + row.Hex() + " | " + row.Text());
        return out;
    }

    static inline const std::string kCode = "Zq-secret-42";
    CVirtualClock clock;
    CDroppingLink scripted{clock};
    CLineRecorder recorder;
    CObservedLink link;
    std::vector<CLineRow> rows;
};

}  // namespace

// On a line that echoes, the entry code comes back. No caller and no row may see
// it; the count a receive returns stays what the line gave (the entry's read loop
// stops at the first receive that got bytes), and only the bytes change.
TEST(LineRecord, AnEchoedEntryCodeIsMaskedAndTheCountKept)
{
    const std::string code = CEchoLine::kCode;
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::vector<int> counts;
        std::vector<std::string> shown;     // what the window reads from each buffer
        std::vector<std::string> rows;      // the rows after the sent one
    } const cases[] = {
        {"an echo alone is no answer", {code}, {12}, {""}, {"← received  | (entry code, 12 bytes)"}},
        {"echo and banner in one read",
         {code + "OK"},
         {14},
         {"OK"},
         {"← received 4F 4B | (entry code, 12 bytes) OK"}},
        {"an echo split across reads, then the banner",
         {code.substr(0, 5), code.substr(5) + "OK"},
         {5, 9},
         {"", "OK"},
         {"← received  | (entry code, 5 bytes)", "← received 4F 4B | (entry code, 7 bytes) OK"}},
        {"a banner that only starts like the code is the terminal's",
         {"Zq-other"},
         {8},
         {"Zq-other"},
         {"← received 5A 71 2D 6F 74 68 65 72 | Zq-other"}},
        {"a repeat after the banner", {"OK" + code}, {14}, {"OK"}, {"← received 4F 4B | (entry code, 12 bytes) OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEchoLine line;
        line.SendCode();
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const auto [n, shown] = line.Receive(c.reads[i]);
            EXPECT_EQ(n, c.counts[i]) << i;
            EXPECT_EQ(shown, c.shown[i]) << i;
        }
        std::vector<std::string> want{"→ sent  | (entry code, 12 bytes)"};
        want.insert(want.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(line.Texts(), want);
        for (const CLineRow& row : line.rows)
            EXPECT_EQ(row.PlainLine().find("secret"), std::string::npos);
    }
}

TEST(LineRecord, AfterTheEchoOnlyRepeatsOfTheCodeAreMasked)
{
    CEchoLine line;
    // Before the code went out, nothing is an echo.
    EXPECT_EQ(line.Receive("Zq-").second, "Zq-");
    line.SendCode();
    // Past the first bytes, a beginning of the code is the terminal's own text...
    EXPECT_EQ(line.Receive("OK").second, "OK");
    EXPECT_EQ(line.Receive("Zq-other").second, "Zq-other");
    // ...unless a read ends in it: it may go on in the next, so it is hidden now,
    // and stays hidden when it does not.
    EXPECT_EQ(line.Receive("abcZq-").second, "abc");
    EXPECT_EQ(line.Receive("xyz").second, "xyz");
    // A new session (the reopen at 115200): a whole repeat is still masked.
    line.link.LinkClose();
    line.scripted.SucceedNextOpen();
    line.link.LinkOpen("\\\\.\\COM3,115200,N,8,1");
    const auto [n, shown] = line.Receive("V1" + CEchoLine::kCode + "!");
    EXPECT_EQ(n, 15);
    EXPECT_EQ(shown, "V1!");
    for (const CLineRow& row : line.rows)
        EXPECT_EQ(row.strBytes.find("Zq-s"), std::string::npos);
}

// The rest of an over-long reply that the link read and dropped: its own row,
// after the receive's, with the code masked in it too, also when a repeat runs
// across the buffer's end into the dropped bytes.
TEST(LineRecord, DroppedBytesFollowTheirReceiveAsTheirOwnRow)
{
    CEchoLine line;
    line.SendCode();
    line.scripted.strDropNext = CEchoLine::kCode.substr(10) + "-REST";
    const auto [n, shown] = line.Receive(std::string(22, 'x') + CEchoLine::kCode.substr(0, 10));
    EXPECT_EQ(n, 32);
    EXPECT_EQ(shown, std::string(22, 'x'));
    ASSERT_EQ(line.rows.size(), 3u);
    EXPECT_EQ(line.rows[1].Text(), "(entry code, 10 bytes) " + std::string(22, 'x'));
    EXPECT_EQ(line.rows[2].kind, CLineRow::Kind::Dropped);
    EXPECT_EQ(line.Texts()[2], "← dropped 2D 52 45 53 54 | (entry code, 2 bytes) -REST");

    line.rows.clear();
    line.scripted.strDropNext = "A" + CEchoLine::kCode;
    line.Receive("B");
    EXPECT_EQ(line.Texts(), (std::vector<std::string>{"← received 42 | B", "← dropped 41 | (entry code, 12 bytes) A"}));
}

// A row's speed is the line's speed when it happened. A result shown after the line
// failed (the card wait's timeout) once took the speed of the last chunk instead:
// the entry's banner at 38400, in a session at 115200.
TEST(LineRecord, ResultsTakeTheSpeedOfTheLineOpenWhenTheyShow)
{
    CRecordedBench b("code");
    b.services.SelectBaud("38400");
    b.scripted.ScriptReply("BANNER");
    b.services.Click(ctl::SetTestMode);
    b.services.RunUntil(b.services.DueTime(TIMER_REOPEN));
    ASSERT_TRUE(b.dlg.InTestMode());
    b.services.KillTimer(TIMER_POLL);

    // The line fails underneath (the adapter is pulled): the IFM goes nowhere and
    // the card wait times out on the open (failed) line of the session.
    b.scripted.LinkClose();
    b.services.Click(ctl::Ifm);
    b.services.RunUntil(b.services.DueTime(TIMER_IC_WAIT));
    ASSERT_EQ(b.dlg.m_strIcResult, "Timeout");
    b.recorder.OnResult("IC card", b.dlg.m_strIcResult);

    // Leaving test mode closes the line; a later open that fails opens none.
    b.services.Click(ctl::EndTestMode);
    b.services.RunUntil(b.services.DueTime(TIMER_CLOSE));
    b.recorder.OnResult("Received", "after the close");
    b.scripted.FailNextOpen({"COM3", "/dev/fake3", "gone"});
    b.services.Click(ctl::SetTestMode);
    b.recorder.OnResult("Received", "after a failed open");

    const std::vector<std::string> expected = {
        "0 COM3 38400 → sent |  | (entry code, 4 bytes)",
        "50 COM3 38400 ← received | 42 41 4E 4E 45 52 | BANNER",
        "2070 COM3 115200 ★ result | 54 69 6D 65 6F 75 74 | IC card: Timeout",
        "4080   ★ result | 61 66 74 65 72 20 74 68 65 20 63 6C 6F 73 65 | Received: after the close",
        "4080   ★ result | 61 66 74 65 72 20 61 20 66 61 69 6C 65 64 20 6F 70 65 6E | Received: after a failed open",
    };
    EXPECT_EQ(b.Lines(), expected);
}

// A link whose line can be lost: sends and receives then fail with a reason.
class CLosableLink final : public SerialLink {
public:
    int LinkOpen(const std::string&) override
    {
        m_strLost.clear();
        return 0;
    }
    int LinkSend(int count, const char*) override { return m_strLost.empty() ? count : -1; }
    int LinkReceive(int, char*) override { return m_strLost.empty() ? 0 : -1; }
    int LinkReceiveTimed(int, char*, int, int) override { return m_strLost.empty() ? 0 : -1; }
    void LinkPrepareReceive() override {}
    void LinkClose() override { m_strLost.clear(); }
    Failure LinkLastFailure() const override { return {}; }
    std::string LinkLostReason() const override { return m_strLost; }
    int ScanPorts(std::uint8_t[256]) override { return 0; }
    std::string PortDevice(const std::string&) const override { return {}; }

    std::string m_strLost;
};

// A line lost mid-session is one note row with the reason, and one report to the
// loss sinks, however often the test logic meets the dead line afterwards; each
// open port may be lost once.
TEST(LineRecord, ALostLineIsReportedOnceForEachOpenPort)
{
    CLosableLink inner;
    CLineRecorder recorder([] { return 0LL; }, [] { return 0LL; });
    std::vector<CLineRow> rows;
    std::vector<std::string> told;
    recorder.AddSink([&](const CLineRow& row) { rows.push_back(row); });
    recorder.AddLossSink([&](const std::string& reason) { told.push_back(reason); });
    long long now = 0;
    CObservedLink link(inner, recorder, [&] { return now; });
    char buffer[64];

    ASSERT_EQ(link.LinkOpen("\\\\.\\COM33,115200,N,8,1"), 0);
    EXPECT_EQ(link.LinkSend(3, "VER"), 3);
    EXPECT_EQ(link.LinkReceive(64, buffer), 0);
    EXPECT_TRUE(told.empty()) << "nothing lost yet";

    inner.m_strLost = "COM33 (/dev/ttyUSB0) was disconnected";
    now = 1200;
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(link.LinkReceiveTimed(64, buffer, 50, 500), 0);
        EXPECT_LT(link.LinkReceive(64, buffer), 0);
        EXPECT_LT(link.LinkSend(3, "END"), 0);
    }
    EXPECT_EQ(told, std::vector<std::string>{inner.m_strLost});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].kind, CLineRow::Kind::Note);
    EXPECT_EQ(rows[1].nMs, 1200);
    EXPECT_EQ(rows[1].strPort, "COM33");
    EXPECT_EQ(rows[1].Speed(), "115200");
    EXPECT_EQ(rows[1].Text(), "COM33 (/dev/ttyUSB0) was disconnected");
    EXPECT_EQ(rows[1].Hex(), "");

    // Reopened and lost again: told again.
    ASSERT_EQ(link.LinkOpen("\\\\.\\COM33,38400,N,8,1"), 0);
    inner.m_strLost = "COM33 (/dev/ttyUSB0) failed: Input/output error";
    EXPECT_LT(link.LinkSend(3, "VER"), 0);
    EXPECT_LT(link.LinkSend(3, "VER"), 0);
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(rows.back().Text(), "COM33 (/dev/ttyUSB0) failed: Input/output error");
    EXPECT_EQ(rows.back().Speed(), "38400");
}

TEST(LineRecord, RowTextForms)
{
    CLineRow result;
    result.kind = CLineRow::Kind::Result;
    result.strPort = "COM1";
    result.nBaud = 115200;
    result.strWhat = "IC card";
    result.strBytes = "GOOD";
    EXPECT_EQ(result.Text(), "IC card: GOOD");
    EXPECT_EQ(result.Direction(), "★ result");
    EXPECT_EQ(result.PlainLine(), result.Time() + "\tCOM1\t115200\t★ result\t47 4F 4F 44\tIC card: GOOD");
    EXPECT_EQ(result.Time().size(), 12u);   // hh:mm:ss.mmm

    struct Case {
        std::string bytes, hex, text, csvText;
    } cases[] = {
        {"VER", "56 45 52", "VER", "VER"},
        {"SN\0"s, "53 4E 00", "SN.", "SN."},
        {"\t\r\n\x7f\x80\xff"s, "09 0D 0A 7F 80 FF", "......", "......"},
        {"a,\"b\"", "61 2C 22 62 22", "a,\"b\"", "\"a,\"\"b\"\"\""},
        {"=1+2", "3D 31 2B 32", "=1+2", "'=1+2"},   // no formula in a spreadsheet
        {"-5", "2D 35", "-5", "'-5"},
        // Spreadsheets skip blanks before a formula; a CR or tab shows as '.' in the
        // text column, so the guard is seen on the CSV field itself below.
        {" @SUM(A1)", "20 40 53 55 4D 28 41 31 29", " @SUM(A1)", "' @SUM(A1)"},
        {"a=1", "61 3D 31", "a=1", "a=1"},
        // UTF-8 text shows as such; a byte that does not decode, or a character cut
        // at the chunk's end, as '.'.
        {"\xea\xb0\x80!", "EA B0 80 21", "\xea\xb0\x80!", "\xea\xb0\x80!"},
#ifdef _WIN32
        {"\xea\xb0", "EA B0", ".", "."},   // Windows' decoder: one mark for the cut character
#else
        {"\xea\xb0", "EA B0", "..", ".."},
#endif
        {"\xc2\x85|\xef\xbf\xbd", "C2 85 7C EF BF BD", ".|.", ".|."},   // NEL and U+FFFD
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        CLineRow row;
        row.kind = CLineRow::Kind::Received;
        row.strBytes = c.bytes;
        EXPECT_EQ(row.Hex(), c.hex);
        EXPECT_EQ(row.Text(), c.text);
        EXPECT_EQ(row.CsvLine(), row.DateTime() + ",,,← received," + c.hex + "," + c.csvText);
    }
    EXPECT_EQ(LineCsvHeader(), "time,port,speed,direction,hex,text");
    for (const auto& [field, csv] : std::vector<std::pair<std::string, std::string>>{
             {"\t=1", "'\t=1"}, {"\r+1", "\"'\r+1\""}, {"  -1", "'  -1"}, {" \t\r", "\" \t\r\""}, {"1 =", "1 ="}})
        EXPECT_EQ(CsvField(field), csv) << field;

    CLineRow secret;
    secret.kind = CLineRow::Kind::Sent;
    secret.nSecretBytes = 10;
    EXPECT_EQ(secret.Text(), "(entry code, 10 bytes)");
    EXPECT_EQ(secret.Hex(), "");
}

// The tool's own texts in a row (a port's folder in the "was disconnected" note) are
// kept to their cell: a tab or line end in a path forges no column and no row.
TEST(LineRecord, ANoteOrPortForgesNoColumnOrRow)
{
    CLineRow note;
    note.kind = CLineRow::Kind::Note;
    note.strPort = "COM1\tx";
    note.strWhat = "COM1 (/tmp/a\tb\nc\r\x1b[2J\xea\xb0\x80/COM1) was disconnected";
    EXPECT_EQ(note.Text(), "COM1 (/tmp/a.b.c..[2J\xea\xb0\x80/COM1) was disconnected");
    const std::string line = note.PlainLine();
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), kLineColumnCount - 1) << line;
    CLineRow result = note;
    result.kind = CLineRow::Kind::Result;
    result.strWhat = "IC\ncard";
    result.strBytes = "GOOD";
    EXPECT_EQ(result.Text(), "IC.card: GOOD");
}

// Files saved from the monitor carry the full local date and time with its offset,
// so a row still says when it happened once the file is read elsewhere.
TEST(LineRecord, DateAndTimeInIso8601WithTheOffsetFromUtc)
{
    struct Case {
        const char* zone;
        long long wallMs;
        const char* expected;
    } cases[] = {
        {"UTC0", 1'800'000'000'123LL, "2027-01-15T08:00:00.123+00:00"},
        {"KST-9", 1'800'000'000'123LL, "2027-01-15T17:00:00.123+09:00"},
        {"NST+3:30", 1'800'000'000'999LL, "2027-01-15T04:30:00.999-03:30"},
        {"KST-9", 1'798'731'599'000LL, "2027-01-01T00:39:59.000+09:00"},   // the date moved on with the zone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CTimeZone zone(c.zone);
        CLineRow row;
        row.kind = CLineRow::Kind::Sent;
        row.nWallMs = c.wallMs;
        row.strBytes = "VER";
        EXPECT_EQ(row.DateTime(), c.expected);
        EXPECT_EQ(row.PlainLine(CLineRow::Stamp::DateAndTime), std::string(c.expected) + "\t\t\t→ sent\t56 45 52\tVER");
        EXPECT_EQ(row.PlainLine(), row.Time() + "\t\t\t→ sent\t56 45 52\tVER");
        EXPECT_EQ(row.Time(), std::string(c.expected).substr(11, 12));
    }
}

TEST(LineLogSetting, FolderFromTheSetting)
{
    const fs::path fallback = "/home/u/.local/share/DORVA4_Test";
    EXPECT_EQ(LineLogFolder(nullptr, fallback), fallback);
    EXPECT_EQ(LineLogFolder("", fallback), fallback);
    EXPECT_EQ(LineLogFolder("/var/log/bench", fallback), fs::path("/var/log/bench"));
    EXPECT_EQ(LineLogFolder("off", fallback), std::nullopt);
    EXPECT_EQ(LineLogFolder("OFF", fallback), fs::path("OFF")) << "only the exact word turns it off";
}

namespace {

class LineLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("dorva4-linelog-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }

    static CLineRow Row(long long wallMs, const std::string& bytes)
    {
        CLineRow row;
        row.kind = CLineRow::Kind::Received;
        row.nWallMs = wallMs;
        row.strPort = "COM1";
        row.nBaud = 115200;
        row.strBytes = bytes;
        return row;
    }

    static std::vector<std::string> FileLines(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path m_dir;
    std::vector<std::string> m_vecReports;
    CLineLog::Report Reporter()
    {
        return [this](const std::string& text) { m_vecReports.push_back(text); };
    }
    static constexpr long long kDay = 86'400'000;
    static constexpr long long kNow = 1'800'000'000'000LL;
};

}  // namespace

TEST_F(LineLogTest, RowsGoToTodaysFileFlushedAsTheyCome)
{
    CLineLog log(m_dir / "sub" / "dir", Reporter(), CLineLog::kDefaultCapBytes, kNow);
    ASSERT_FALSE(log.Failed()) << log.Status();
    const fs::path file = m_dir / "sub" / "dir" / CLineLog::FileName(LocalTime(kNow));
    EXPECT_EQ(log.File(), file);
    EXPECT_EQ(log.Status(), "Line log: " + file.string());

    const CLineRow first = Row(kNow, "VER");
    log.Write(first);
    // Readable at once, while the log is still open.
    EXPECT_EQ(FileLines(file), std::vector<std::string>{first.PlainLine()});
    const CLineRow second = Row(kNow + 5, "\r\nOK");
    log.Write(second);
    EXPECT_EQ(FileLines(file), (std::vector<std::string>{first.PlainLine(), second.PlainLine()}));

    // The next day has a file of its own.
    const CLineRow tomorrow = Row(kNow + kDay, "X");
    log.Write(tomorrow);
    EXPECT_EQ(FileLines(m_dir / "sub" / "dir" / CLineLog::FileName(LocalTime(kNow + kDay))),
              std::vector<std::string>{tomorrow.PlainLine()});
    EXPECT_EQ(FileLines(file).size(), 2u);
    EXPECT_TRUE(m_vecReports.empty());
}

TEST_F(LineLogTest, CapEndsTheDayWithOneFullRowAndTheNextDayStartsAgain)
{
    const std::uint64_t cap = 1000;
    const CLineRow row = Row(kNow, std::string(20, 'x'));
    const std::size_t rowBytes = row.PlainLine().size() + 1;
    {
        CLineLog log(m_dir, Reporter(), cap, kNow);
        for (int i = 0; i < 100; ++i)
            log.Write(row);
        EXPECT_TRUE(log.Full());
        const std::vector<std::string> lines = FileLines(log.File());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_LE(fs::file_size(log.File()), cap);
        EXPECT_GT(fs::file_size(log.File()) + rowBytes, cap - 40) << "filled close to the cap";
        EXPECT_EQ(lines.back().substr(lines.back().rfind('\t') + 1), "log full for today");
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i], row.PlainLine());
        ASSERT_EQ(m_vecReports.size(), 1u);
        EXPECT_EQ(m_vecReports[0], "Line log full for today: " + log.File().string());

        // Tomorrow the log runs again.
        log.Write(Row(kNow + kDay, "next"));
        EXPECT_FALSE(log.Full());
        EXPECT_EQ(FileLines(log.File()).size(), 1u);
    }
    // A restart on the full day adds nothing: the cap is per day, not per run.
    const fs::path full = m_dir / CLineLog::FileName(LocalTime(kNow));
    const auto size = fs::file_size(full);
    CLineLog again(m_dir, Reporter(), cap, kNow);
    EXPECT_TRUE(again.Full());
    again.Write(row);
    EXPECT_EQ(fs::file_size(full), size);
}

TEST_F(LineLogTest, UnwritableFolderIsReportedOnceAndTheLogStaysOff)
{
    // A folder below a regular file cannot be made by anyone, root included.
    std::ofstream(m_dir / "file") << "x";
    CLineLog log(m_dir / "file" / "logs", Reporter(), CLineLog::kDefaultCapBytes, kNow);
    EXPECT_TRUE(log.Failed());
    ASSERT_EQ(m_vecReports.size(), 1u);
    EXPECT_EQ(m_vecReports[0].rfind("Line log off: cannot create " + (m_dir / "file" / "logs").string() + ": ", 0),
              0u)
        << m_vecReports[0];
    log.Write(Row(kNow, "VER"));
    log.Write(Row(kNow + kDay, "VER"));
    EXPECT_EQ(m_vecReports.size(), 1u);
    EXPECT_EQ(log.Status(), m_vecReports[0]);

    // Today's file in the way as a folder: the file cannot be opened.
    fs::create_directories(m_dir / "ok" / CLineLog::FileName(LocalTime(kNow)));
    CLineLog blocked(m_dir / "ok", Reporter(), CLineLog::kDefaultCapBytes, kNow);
    EXPECT_TRUE(blocked.Failed());
    EXPECT_EQ(m_vecReports.size(), 2u);
    EXPECT_NE(m_vecReports.back().find("cannot write"), std::string::npos) << m_vecReports.back();
}

TEST_F(LineLogTest, OldLogsAreRemovedAtStartAndNothingElse)
{
    const auto name = [](long long ms) { return CLineLog::FileName(LocalTime(ms)); };
    const std::vector<std::string> kept = {
        name(kNow - 30 * kDay), name(kNow - 1 * kDay),
        "line-2001-01-01.log.bak", "notes.txt", "line-2001-13-01.log",
#ifndef _WIN32   // one file with the removed one where names ignore case
        "Line-2001-01-01.log",
#endif
    };
    const std::vector<std::string> removed = {name(kNow - 31 * kDay), name(kNow - 400 * kDay),
                                              "line-2001-01-01.log"};
    for (const auto& file : kept)
        std::ofstream(m_dir / file) << "x\n";
    for (const auto& file : removed)
        std::ofstream(m_dir / file) << "x\n";
    fs::create_directories(m_dir / "line-2000-01-01.log");   // a folder, not a log

    CLineLog log(m_dir, Reporter(), CLineLog::kDefaultCapBytes, kNow);
    for (const auto& file : kept)
        EXPECT_TRUE(fs::exists(m_dir / file)) << file;
    for (const auto& file : removed)
        EXPECT_FALSE(fs::exists(m_dir / file)) << file;
    EXPECT_TRUE(fs::is_directory(m_dir / "line-2000-01-01.log"));
}
