/*
 * Stores a finished unit twice: as a JSON file in its day's folder and as a row in that day's CSV
 * list. Both take the day from the unit's start, so a unit that runs past midnight stays with the
 * day it began. Write does the JSON first and stops at the first failure with a reason in error,
 * so a false result can still leave the JSON file behind without its CSV row.
 */
#include "UnitFiles.h"

#include "IsoTime.h"
#include "LineRow.h"
#include "UnitRecordJson.h"
#include "UnitSteps.h"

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
    const CLocalTime t = LocalTime(wallMs);
    return std::to_string(t.year) + '-' + Two(t.month) + '-' + Two(t.day);
}

std::string Text(const std::string& bytes)
{
    // As the window shows the label's bytes (the system's 8-bit code page).
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::string Iso(long long wallMs)
{
    return IsoTimeText(wallMs).toStdString();
}

}  // namespace

std::filesystem::path CUnitFiles::DayFolder(long long wallMs) const
{
    return m_folder / "units" / Date(wallMs);
}

std::string CUnitFiles::FileName(const CUnitRecord& record)
{
    // A unit named "AB 12/3" and started at 09:05:07 gives "090507-AB_12_3.json".
    const CLocalTime t = LocalTime(record.nStartWallMs);
    std::string name = record.UnitName();
    for (char& c : name) {
        // Works on bytes, so a UTF-8 letter outside ASCII becomes one '_' per byte. Path
        // separators are replaced too, which keeps the file inside the day folder.
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        if (!keep)
            c = '_';
    }
    // Only ASCII is left by now, so the cut cannot split a character.
    if (name.size() > 64)
        name.resize(64);
    if (name.empty() || name.front() == '.')
        name.insert(0, 1, '_');
    return Two(t.hour) + Two(t.minute) + Two(t.second) + '-' + name + ".json";
}

std::string CUnitFiles::CsvHeader()
{
    // The column order must match the fields array in CsvRow.
    return "start,end,port,serial,version,sw_version,ic,ms,outputs_sent,loop,outcome";
}

std::string CUnitFiles::CsvRow(const CUnitRecord& record)
{
    // The unit's last card verdicts, and how many outputs and loop tests were sent.
    std::string ic, ms;
    int outputs = 0, loops = 0;
    // A repeated ifm or msr step overwrites the earlier value, so the last one stands. Those two
    // are taken whatever their outcome; only the counts leave out skipped steps.
    for (const CUnitStep& step : record.steps) {
        const CUnitStepInfo* info = FindUnitStep(step.strName);
        // A step name missing from the table adds nothing to the row.
        if (!info)
            continue;
        if (step.strName == "ifm")
            ic = step.strValue;
        else if (step.strName == "msr")
            ms = step.strValue;
        else if (step.outcome == UnitOutcome::Skipped)
            continue;   // nothing went out
        else if (info->kind == UnitStepKind::Output)
            ++outputs;
        else if (info->kind == UnitStepKind::Loop)
            ++loops;
    }
    const std::string fields[] = {Iso(record.nStartWallMs),
                                  Iso(record.nEndWallMs),
                                  record.strPort,
                                  Text(record.terminal.strSerial),
                                  Text(record.terminal.strVersion),
                                  Text(record.terminal.strSwVersion),
                                  Text(ic),
                                  Text(ms),
                                  std::to_string(outputs),
                                  std::to_string(loops),
                                  UnitOutcomeName(record.outcome)};
    std::string row;
    // An empty row marks the first field. That works because the first field is the start time,
    // which is never empty; an empty one would lose its comma.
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
        error = "cannot make " + day.string() + ": " + ec.message();
        return false;
    }
    // Two units in one second: the later one gets a number.
    const std::string name = FileName(record);
    const std::string stem = name.substr(0, name.size() - 5);   // without ".json"
    std::filesystem::path file = day / name;
    // If "090507-AB.json" exists, the next tries are "090507-AB-2.json" and "090507-AB-3.json". A
    // failing exists check returns false and so ends the search.
    for (int n = 2; std::filesystem::exists(file, ec); ++n)
        file = day / (stem + '-' + std::to_string(n) + ".json");
    const QByteArray json = UnitRecordToJson(record);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(json.constData(), json.size());
        // Flushing here brings out a write error while it can still be returned; the destructor
        // would swallow it. A file that failed to open ends up here too.
        if (!out.flush()) {
            error = "cannot write " + file.string();
            return false;
        }
    }

    const std::filesystem::path csv = m_folder / ("units-" + Date(record.nStartWallMs) + ".csv");
    // An existing but empty file counts as fresh too, so it still gets its mark and header.
    const bool fresh = !std::filesystem::exists(csv, ec) || std::filesystem::file_size(csv, ec) == 0;
    std::ofstream out(csv, std::ios::binary | std::ios::app);
    // UTF-8 with a byte-order mark and CRLF: a spreadsheet on Windows opens it as is.
    if (fresh)
        out << "\xEF\xBB\xBF" << CsvHeader() << "\r\n";
    out << CsvRow(record) << "\r\n";
    if (!out.flush()) {
        error = "cannot write " + csv.string();
        return false;
    }
    return true;
}
