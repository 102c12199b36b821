#include "UnitFiles.h"

#include "LineRow.h"
#include "OwnFile.h"
#include "PathText.h"
#include "TerminalQText.h"
#include "TerminalText.h"
#include "UnitRecordJson.h"
#include "UnitSteps.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstdio>
#include <fstream>
#include <system_error>

namespace {

std::string Two(int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string Date(long long wallMs)
{
    return DayText(LocalTime(wallMs));
}

std::string Text(const std::string& bytes)
{
    // One text per cell: the bytes beside it where the text cannot give them back.
    return TextWithHex(bytes);
}

// A text of the tool's own (a station, an operator, a plan's name) as UTF-8.
std::string OwnText(const std::string& bytes)
{
    return SystemQString(bytes).toStdString();
}

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// A CSV's first line without its byte-order mark and line end; empty for an empty file.
std::string CsvHead(const std::filesystem::path& csv)
{
    std::ifstream in(csv, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (line.rfind(kByteOrderMark, 0) == 0)
        line.erase(0, 3);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// A name for a file: letters and digits of any script, '.', '-' and '_'; anything
// else (separators, controls, what did not decode) becomes '_'. At most 64
// characters and 200 bytes, cut between characters; never a leading dot.
std::string SafeName(const std::string& text)
{
    constexpr qsizetype kMaxCharacters = 64;
    constexpr qsizetype kMaxBytes = 200;
    QString name;
    qsizetype characters = 0;
    for (const uint code : Utf8QString(text).toUcs4()) {
        const auto c = static_cast<char32_t>(code);
        if (characters == kMaxCharacters)
            break;
        const bool keep = QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == U'.' || c == U'-' || c == U'_';
        const QString one = keep ? QString::fromUcs4(&c, 1) : QStringLiteral("_");
        if ((name + one).toUtf8().size() > kMaxBytes)
            break;
        name += one;
        ++characters;
    }
    if (name.isEmpty() || name.front() == u'.')
        name.prepend(u'_');
    return name.toStdString();
}

}  // namespace

std::filesystem::path CUnitFiles::DayFolder(long long wallMs) const
{
    return m_folder / "units" / Date(wallMs);
}

std::string CUnitFiles::FileName(const CUnitRecord& record)
{
    return FileStem(record) + ".json";
}

std::string CUnitFiles::FileStem(const CUnitRecord& record)
{
    const CLocalTime t = LocalTime(record.nStartWallMs);
    return Two(t.hour) + Two(t.minute) + Two(t.second) + '-' + SafeName(TerminalText(record.UnitName()));
}

std::string CUnitFiles::CsvHeader()
{
    return "start,end,port,serial,version,sw_version,ic,ms,outputs_sent,loop,outcome,station,operator,plan,slot,"
           "fixture,device";
}

std::string CUnitFiles::CsvRow(const CUnitRecord& record)
{
    // The unit's last card verdicts, and how many outputs and loop tests were sent.
    std::string ic, ms;
    int outputs = 0, loops = 0;
    for (const CUnitStep& step : record.steps) {
        const CUnitStepInfo* info = FindUnitStep(step.strName);
        if (!info)
            continue;
        if (step.strName == "ifm")
            ic = step.strValue;
        else if (step.strName == "msr")
            ms = step.strValue;
        else if (step.outcome == EUnitOutcome::Skipped)
            continue;   // nothing went out
        else if (info->kind == EUnitStepKind::Output)
            ++outputs;
        else if (info->kind == EUnitStepKind::Loop)
            ++loops;
    }
    const std::string fields[] = {IsoLocalTime(record.nStartWallMs),
                                  IsoLocalTime(record.nEndWallMs),
                                  record.strPort,
                                  Text(record.terminal.strSerial),
                                  Text(record.terminal.strVersion),
                                  Text(record.terminal.strSwVersion),
                                  Text(ic),
                                  Text(ms),
                                  std::to_string(outputs),
                                  std::to_string(loops),
                                  UnitOutcomeName(record.outcome),
                                  OwnText(record.strStation),
                                  OwnText(record.strOperator),
                                  OwnText(record.strPlan),
                                  OwnText(record.strSlot),
                                  OwnText(record.strFixture),
                                  OwnText(record.strDevice)};
    std::string row;
    for (const std::string& field : fields)
        row += (row.empty() ? "" : ",") + CsvField(field);
    return row;
}

bool CUnitFiles::Write(const CUnitRecord& record, std::string& error) const
{
    std::error_code ec;
    const std::filesystem::path day = DayFolder(record.nStartWallMs);
    std::filesystem::create_directories(day, ec);
    if (ec) {
        error = "cannot make " + PathText(day) + ": " + ec.message();
        return false;
    }
    // A file of its own, whole or not at all: two units with one name in one second
    // (two windows, a window and a station run) both stay, the later one numbered.
    const std::string stem = FileStem(record);
    const QByteArray json = UnitRecordToJson(record);
    if (!COwnFile::WriteNew(day, stem, ".json", std::string_view(json.constData(), std::size_t(json.size())), error)) {
        error = "cannot write " + PathText(day / PathFromText(stem + ".json")) + ": " + error;
        return false;
    }

    return AddCsvRow(record, error);
}

std::filesystem::path CUnitFiles::CsvFile(long long wallMs, int n) const
{
    const std::string stem = "units-" + Date(wallMs);
    return m_folder / (n == 1 ? stem + ".csv" : stem + "-" + std::to_string(n) + ".csv");
}

bool CUnitFiles::AddCsvRow(const CUnitRecord& record, std::string& error) const
{
    const std::string row = CsvRow(record) + "\r\n";
    // The day's first file whose header is this program's, or that is new: a file an
    // older program began has other columns, and is never given rows of these.
    constexpr int kMaxFiles = 100;
    for (int n = 1, tries = 0; n <= kMaxFiles && tries < 2 * kMaxFiles; ++tries) {
        const std::filesystem::path csv = CsvFile(record.nStartWallMs, n);
        COwnFile file;
        std::string reason;
        if (!file.Open(csv, reason)) {
            error = "cannot write " + PathText(csv) + ": " + reason;
            return false;
        }
        const std::string head = CsvHead(csv);
        if (!head.empty() && head != CsvHeader()) {
            ++n;
            continue;
        }
        bool begunMeanwhile = false;
        const auto addRow = [&](const COwnFile::CEnd& end) -> std::string {
            // UTF-8 with a byte-order mark and CRLF: a spreadsheet on Windows opens it as is.
            if (end.nSize == 0)
                return kByteOrderMark + CsvHeader() + "\r\n" + row;
            if (head.empty()) {
                begunMeanwhile = true;   // by another program since its header was read: read it again
                return {};
            }
            // After a row that was cut (a crash): a line of its own.
            return (!end.strTail.empty() && end.strTail.back() != '\n' ? "\r\n" : "") + row;
        };
        if (!file.Append(addRow, reason)) {
            error = "cannot write " + PathText(csv) + ": " + reason;
            return false;
        }
        if (!begunMeanwhile)
            return true;
    }
    error = "cannot write the day's CSV: " + std::to_string(kMaxFiles) + " files of it have other columns";
    return false;
}
