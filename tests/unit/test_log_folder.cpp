// The files that windows and station runs on one bench share in the log folder (the
// day's line log, the day's units CSV, the unit records) against what a real bench
// brings: files planted under their names, a full disk, and other programs writing
// the same files at the same time.
#include "ReadAll.h"
#include "LineLog.h"
#include "OwnFile.h"
#include "PathText.h"
#include "UnitFiles.h"
#include "UnitRecordJson.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr long long kNow = 1'800'000'000'000LL;

// A disk that fills up: no file of this process grows past `bytes` while it lives
// (RLIMIT_FSIZE; SIGXFSZ ignored, so a write comes back short or fails with EFBIG).
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(std::uintmax_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        m_bSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    bool Set() const { return m_bSet; }

private:
    rlimit m_old{};
    sighandler_t m_oldHandler = SIG_DFL;
    bool m_bSet = false;
};

// Runs `body` in `n` child processes that all start at once; true when each ended
// with status 0.
bool InChildren(int n, const std::function<bool(int)>& body)
{
    int gate[2];
    if (pipe(gate) != 0)
        return false;
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(body(i) ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);   // all of them go
    bool ok = true;
    for (const pid_t pid : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

// Runs `body` with a generous limit: a planted FIFO must never hang the tool.
template <typename T>
std::optional<T> Within(const fs::path& fifo, const std::function<T()>& body)
{
    auto result = std::async(std::launch::async, body);
    if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return result.get();
    // Hung in open: a reader releases it, so that the test can end.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    result.wait();
    if (fd >= 0)
        close(fd);
    return std::nullopt;
}

class LogFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("dorva4-logfolder-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "log");
        fs::create_directories(m_dir / "outside");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Log() const { return m_dir / "log"; }
    fs::path TodaysLog() const { return Log() / CLineLog::FileName(LocalTime(kNow)); }

    static std::vector<std::string> Lines(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static CLineRow Row(const std::string& bytes)
    {
        CLineRow row;
        row.kind = CLineRow::Kind::Received;
        row.nWallMs = kNow;
        row.strPort = "COM1";
        row.nBaud = 115200;
        row.strBytes = bytes;
        return row;
    }
    static std::string FullRow()
    {
        CLineRow full;
        full.kind = CLineRow::Kind::Note;
        full.nWallMs = kNow;
        full.strWhat = CLineLog::kFullText;
        return full.PlainLine();
    }
    static CUnitRecord Unit(const std::string& serial)
    {
        CUnitRecord r;
        r.strToolVersion = "1.0.0.1";
        r.strStation = "bench-3";
        r.strPort = "COM1";
        r.nEntryBaud = 38400;
        r.nStartWallMs = kNow;
        r.nEndWallMs = kNow + 9000;
        r.terminal.strSerial = serial;
        r.steps = {{"ifm", EUnitOutcome::Pass, "GOOD", std::nullopt, kNow + 10, 100, "", ""}};
        return r;
    }
    fs::path Csv() const { return Log() / ("units-" + CUnitFiles(Log()).DayFolder(kNow).filename().string() + ".csv"); }
    std::vector<std::string> DayFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(CUnitFiles(Log()).DayFolder(kNow)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

}  // namespace

TEST_F(LogFolderTest, APlantedFifoOrLinkInPlaceOfTodaysLogIsRefusedOnceAndTheToolGoesOn)
{
    const fs::path outside = m_dir / "outside" / "precious.txt";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* reason;
    } const cases[] = {
        {"FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, "not a regular file"},
        {"link to a file", [&](const fs::path& at) { fs::create_symlink(outside, at); }, "a link"},
        {"dangling link", [&](const fs::path& at) { fs::create_symlink(m_dir / "outside" / "new.log", at); }, "a link"},
        {"link to a folder", [&](const fs::path& at) { fs::create_symlink(m_dir / "outside", at); }, "a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Log());
        fs::create_directories(Log());
        std::ofstream(outside, std::ios::trunc) << "keep me\n";
        c.plant(TodaysLog());
        std::vector<std::string> reports;
        const auto log = Within<std::shared_ptr<CLineLog>>(TodaysLog(), [&] {
            auto made = std::make_shared<CLineLog>(
                Log(), [&](const std::string& text) { reports.push_back(text); }, CLineLog::kDefaultCapBytes, kNow);
            made->Write(Row("VER"));
            made->Write(Row("END"));
            return made;
        });
        ASSERT_TRUE(log) << "start-up hung on the planted file";
        EXPECT_TRUE((*log)->Failed());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(TodaysLog().string() + ": " + c.reason), std::string::npos) << reports[0];
        EXPECT_EQ(ReadAll(outside), "keep me\n");
        EXPECT_FALSE(fs::exists(m_dir / "outside" / "new.log"));
    }
}

TEST_F(LogFolderTest, PlantedFilesInPlaceOfUnitFilesAreNeitherFollowedNorReplaced)
{
    const fs::path outside = m_dir / "outside" / "precious.txt";
    std::ofstream(outside) << "keep me\n";
    const CUnitFiles files(Log());
    const fs::path day = files.DayFolder(kNow);
    fs::create_directories(day);
    const std::string stem = CUnitFiles::FileStem(Unit("SN0001"));

    // A link named like the record: the name is taken, the record gets the next one.
    fs::create_symlink(outside, day / (stem + ".json"));
    std::string error;
    ASSERT_TRUE(files.Write(Unit("SN0001"), error)) << error;
    EXPECT_EQ(ReadAll(outside), "keep me\n");
    EXPECT_TRUE(UnitRecordFromJson(QByteArray::fromStdString(ReadAll(day / (stem + "-2.json")))));
    EXPECT_EQ(DayFiles(), (std::vector<std::string>{stem + "-2.json", stem + ".json"})) << "no temporary file left";

    // A link or a FIFO named like the CSV: refused, promptly, and said why.
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    } const cases[] = {
        {"link", [&] { fs::create_symlink(outside, Csv()); }, "a link"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(Csv().c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Csv());
        c.plant();
        const auto written = Within<std::pair<bool, std::string>>(Csv(), [&] {
            std::string reason;
            const bool ok = files.Write(Unit("SN0002"), reason);
            return std::make_pair(ok, reason);
        });
        ASSERT_TRUE(written) << "hung on the planted CSV";
        EXPECT_FALSE(written->first);
        EXPECT_EQ(written->second.rfind("cannot write " + Csv().string() + ": " + c.reason, 0), 0u) << written->second;
        EXPECT_EQ(ReadAll(outside), "keep me\n");
    }
}

TEST_F(LogFolderTest, ARowCutByAFullDiskIsTakenBackAndLaterRowsStartOnALineOfTheirOwn)
{
    // The log: the cut row goes, said once; rows go on once there is room again.
    std::vector<std::string> reports;
    {
        CLineLog log(Log(), [&](const std::string& text) { reports.push_back(text); }, CLineLog::kDefaultCapBytes,
                     kNow);
        log.Write(Row("first"));
        const auto size = fs::file_size(TodaysLog());
        {
            const CFileSizeLimit full(size + 10);
            ASSERT_TRUE(full.Set());
            log.Write(Row("cut by the full disk"));
            log.Write(Row("also lost"));
        }
        EXPECT_EQ(fs::file_size(TodaysLog()), size);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind("Line log: rows lost: cannot write " + TodaysLog().string() + ": ", 0), 0u)
            << reports[0];
        log.Write(Row("after"));
        EXPECT_EQ(Lines(TodaysLog()), (std::vector<std::string>{Row("first").PlainLine(), Row("after").PlainLine()}));
    }
    // A row cut before (a crash, an older program): the next row is not glued onto it.
    std::ofstream(TodaysLog(), std::ios::app) << "12:00:00.000\tCOM1\t115200\t← received\t41 42\tA";
    {
        CLineLog log(Log(), {}, CLineLog::kDefaultCapBytes, kNow);
        log.Write(Row("next run"));
    }
    EXPECT_EQ(Lines(TodaysLog()).back(), Row("next run").PlainLine());
    EXPECT_EQ(Lines(TodaysLog()).size(), 4u);

    // The unit record: nothing under its name, no temporary file left, no CSV row.
    const CUnitFiles files(Log());
    std::string error;
    ASSERT_TRUE(files.Write(Unit("SN0001"), error)) << error;
    {
        // A day's CSV longer than a record, so that a record fits where a row does not.
        std::ofstream out(Csv(), std::ios::binary | std::ios::app);
        for (int i = 0; i < 30; ++i)
            out << CUnitFiles::CsvRow(Unit("SN0001")) << "\r\n";
    }
    const std::string csv = ReadAll(Csv());
    ASSERT_GT(csv.size(), UnitRecordToJson(Unit("SN0003")).size() + 100);
    const std::vector<std::string> before = DayFiles();
    {
        const CFileSizeLimit full(100);
        ASSERT_TRUE(full.Set());
        EXPECT_FALSE(files.Write(Unit("SN0002"), error));
    }
    EXPECT_NE(error.find(CUnitFiles::FileName(Unit("SN0002"))), std::string::npos) << error;
    EXPECT_EQ(DayFiles(), before);
    EXPECT_EQ(ReadAll(Csv()), csv);

    // The CSV row: taken back whole; the next unit's row is whole, on a line of its own.
    {
        const CFileSizeLimit full(csv.size() + 20);
        ASSERT_TRUE(full.Set());
        EXPECT_FALSE(files.Write(Unit("SN0003"), error));
    }
    EXPECT_NE(error.find(Csv().string()), std::string::npos) << error;
    EXPECT_EQ(ReadAll(Csv()), csv);
    std::ofstream(Csv(), std::ios::binary | std::ios::app) << "2026-12-15T12:00:00.000+00:00,2026";   // cut elsewhere
    ASSERT_TRUE(files.Write(Unit("SN0004"), error)) << error;
    EXPECT_EQ(ReadAll(Csv()), csv + "2026-12-15T12:00:00.000+00:00,2026\r\n" + CUnitFiles::CsvRow(Unit("SN0004")) + "\r\n");
}

TEST_F(LogFolderTest, TheCapAndItsOneFullRowHoldAcrossPrograms)
{
    // Another program filled the log with a long row's full row; this one, with a
    // short row that would still fit, must add nothing after it.
    const std::size_t small = Row("s").PlainLine().size() + 1;
    const std::size_t big = Row(std::string(100, 'b')).PlainLine().size() + 1;
    const std::size_t fullRow = FullRow().size() + 1;
    ASSERT_GT(big, fullRow + 2);
    const std::uint64_t cap = 10 * small + fullRow + big - 1;
    {
        CLineLog other(Log(), {}, cap, kNow);
        CLineLog self(Log(), {}, cap, kNow);
        for (int i = 0; i < 10; ++i)
            other.Write(Row("s"));
        other.Write(Row(std::string(100, 'b')));
        EXPECT_TRUE(other.Full());
        self.Write(Row("s"));
        EXPECT_TRUE(self.Full());
    }
    std::vector<std::string> lines = Lines(TodaysLog());
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.back(), FullRow());

    // Filled to the very room its full row needs: the full row still comes.
    fs::remove(TodaysLog());
    {
        CLineLog log(Log(), {}, 10 * small + fullRow, kNow);
        for (int i = 0; i < 11; ++i)
            log.Write(Row("s"));
        EXPECT_TRUE(log.Full());
    }
    EXPECT_EQ(fs::file_size(TodaysLog()), 10 * small + fullRow);
    EXPECT_EQ(Lines(TodaysLog()).back(), FullRow());

    // Two programs writing at once up to the cap: within it, one full row, the last,
    // and every row whole.
    fs::remove(TodaysLog());
    const std::uint64_t sharedCap = 40'000;
    ASSERT_TRUE(InChildren(2, [&](int i) {
        CLineLog log(Log(), {}, sharedCap, kNow);
        for (int n = 0; n < 600; ++n)
            log.Write(Row("program " + std::to_string(i) + " row"));
        return log.Full();
    }));
    EXPECT_LE(fs::file_size(TodaysLog()), sharedCap);
    EXPECT_GT(fs::file_size(TodaysLog()), sharedCap - 2 * big);
    lines = Lines(TodaysLog());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), FullRow());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), FullRow()), 1);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(lines[i] == Row("program 0 row").PlainLine() || lines[i] == Row("program 1 row").PlainLine())
            << i << ": " << lines[i];
}

TEST_F(LogFolderTest, TwoSessionsWithOneSerialEndingInOneSecondKeepBothRecords)
{
    // Four programs write the same unit at once.
    const CUnitFiles files(Log());
    ASSERT_TRUE(InChildren(4, [&](int) {
        std::string error;
        return files.Write(Unit("SN0001"), error);
    }));
    const std::string stem = CUnitFiles::FileStem(Unit("SN0001"));
    EXPECT_EQ(DayFiles(), (std::vector<std::string>{stem + "-2.json", stem + "-3.json", stem + "-4.json", stem + ".json"}));
    for (const std::string& name : DayFiles())
        EXPECT_TRUE(UnitRecordFromJson(QByteArray::fromStdString(ReadAll(files.DayFolder(kNow) / name)))) << name;
    const std::string row = CUnitFiles::CsvRow(Unit("SN0001")) + "\r\n";
    EXPECT_EQ(ReadAll(Csv()), "\xEF\xBB\xBF" + CUnitFiles::CsvHeader() + "\r\n" + row + row + row + row);
}

TEST_F(LogFolderTest, ASerialNumberInAnotherScriptKeepsItsLettersInTheFileName)
{
    struct {
        std::string serial;
        std::string name;
    } const cases[] = {
        {"가나다-01", "가나다-01"},
        {"ŁÓDŹ.5", "ŁÓDŹ.5"},
        {"हिन्दी7", "हिन्दी7"},   // letters with their vowel signs
        {"가/나\\다 :*", "가_나_다___"},
        {".가", "_.가"},
        {"\xea\xb0\x80\xea\xb0", "가__"},   // a cut character is no letter
        {"SN\xef\xbc\x8f" "01", "SN_01"},  // a fullwidth solidus is no letter either
    };
    const CUnitFiles files(Log());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const std::string name = CUnitFiles::FileName(Unit(c.serial));
        EXPECT_EQ(name.substr(7), c.name + ".json");
        std::string error;
        ASSERT_TRUE(files.Write(Unit(c.serial), error)) << error;
        EXPECT_TRUE(fs::exists(files.DayFolder(kNow) / PathFromText(name)));
    }
    // At most 64 characters, and never more bytes than a file name can hold, cut
    // between characters.
    std::string hangul, wide;
    for (int i = 0; i < 70; ++i) {
        hangul += "가";
        wide += "\xf0\xa0\x80\x80";   // U+20000, a letter of four bytes
    }
    const std::string hangulName = CUnitFiles::FileStem(Unit(hangul)).substr(7);
    EXPECT_EQ(hangulName, hangul.substr(0, 64 * 3));
    const std::string wideName = CUnitFiles::FileStem(Unit(wide)).substr(7);
    EXPECT_EQ(wideName, wide.substr(0, 50 * 4));
    std::string error;
    ASSERT_TRUE(files.Write(Unit(wide), error)) << error;
    ASSERT_TRUE(files.Write(Unit(wide), error)) << error;
    EXPECT_TRUE(fs::exists(files.DayFolder(kNow) / PathFromText(CUnitFiles::FileStem(Unit(wide)) + "-2.json")));
}

// Another holder of the lock (here another open file of the log, which flock treats as
// another program): the first row waits at most 2 s and is lost, later rows are lost at
// once instead of waiting again, one report says so; once the lock is free the rows
// come again, and a new hold is waited for again. A stop request (a station run's
// signal) ends a wait at once.
TEST_F(LogFolderTest, ALockHeldElsewhereIsWaitedForOnceAndItsRowsAreReportedLost)
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> reports;
    CLineLog log(Log(), [&reports](const std::string& text) { reports.push_back(text); }, CLineLog::kDefaultCapBytes,
                 kNow);
    const auto msToWrite = [&log](const std::string& text) {
        const Clock::time_point start = Clock::now();
        log.Write(Row(text));
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    log.Write(Row("before"));
    const int other = ::open(TodaysLog().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const long long first = msToWrite("held");
    EXPECT_GE(first, 1900);
    EXPECT_LT(first, 10000);
    for (int i = 0; i < 5; ++i)
        EXPECT_LT(msToWrite("held"), 1000) << "one wait a file";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Line log: rows lost: cannot write " + TodaysLog().string() + ": another program holds it locked");
    ::flock(other, LOCK_UN);
    log.Write(Row("after"));
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_GE(msToWrite("held again"), 1900) << "taken again, the lock is waited for again";
    ::close(other);
    EXPECT_EQ(Lines(TodaysLog()), (std::vector<std::string>{Row("before").PlainLine(), Row("after").PlainLine()}));

    COwnFile file;
    std::string error;
    ASSERT_TRUE(file.Open(Log() / "other.log", error)) << error;
    const int holder = ::open((Log() / "other.log").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    COwnFile::SetStopWaiting([] { return true; });
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(file.Append([](const COwnFile::CEnd&) { return std::string("row\n"); }, error));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(error, "another program holds it locked");
    COwnFile::SetStopWaiting(nullptr);
    ::close(holder);
}

// A lock file that lets one program of the bench do a job (the site upload): held
// from Hold until Close, refused to a second holder after its wait, and free again
// the moment its holder is killed, whatever the killed program left in the file.
TEST_F(LogFolderTest, AHeldLockGoesWithItsHolderHoweverItEnds)
{
    using namespace std::chrono_literals;
    const std::filesystem::path lockFile = Log() / "units.sqlite-upload.lock";
    std::string error;
    {
        COwnFile first, second;
        ASSERT_TRUE(first.Open(lockFile, error)) << error;
        ASSERT_TRUE(second.Open(lockFile, error)) << error;
        ASSERT_EQ(first.Hold(0ms, error), COwnFile::ELock::Taken) << error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(second.Hold(300ms, error), COwnFile::ELock::Held);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        first.Close();
        EXPECT_EQ(second.Hold(0ms, error), COwnFile::ELock::Taken) << error;
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        COwnFile held;
        std::string childError;
        if (held.Open(lockFile, childError) && held.Hold(0ms, childError) == COwnFile::ELock::Taken)
            (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    COwnFile after;
    ASSERT_TRUE(after.Open(lockFile, error)) << error;
    EXPECT_EQ(after.Hold(0ms, error), COwnFile::ELock::Held) << "the child holds it";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(after.Hold(0ms, error), COwnFile::ELock::Taken) << error;
}
