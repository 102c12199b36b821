#pragma once

#include "UnitRecord.h"

#include <filesystem>
#include <string>

// A window's unit records on disk, beside the line log:
//   <folder>/units/YYYY-MM-DD/HHMMSS-<serial or port>.json   the record (UnitRecordJson.h)
//   <folder>/units-YYYY-MM-DD.csv                            one row per unit
// The date and time are the unit's local start. A day's CSV that an older program
// began (its header names other columns) is left as it is: rows go to the day's
// first file with this program's header, or a new one, units-YYYY-MM-DD-2.csv, -3, ... Windows and station runs on one
// bench share these files (see COwnFile): a record is a new file, written whole
// before it gets its name, and never replaces another; a CSV row is added whole.
class CUnitFiles {
public:
    explicit CUnitFiles(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // The folder of one day's records ("units/2026-12-15").
    std::filesystem::path DayFolder(long long wallMs) const;
    // Writes the record and its CSV row. On failure returns false with the reason.
    bool Write(const CUnitRecord& record, std::string& error) const;

    // The CSV's columns: those of older programs first, station, operator and plan at the end.
    static std::string CsvHeader();
    static std::string CsvRow(const CUnitRecord& record);
    // The record's file name (UTF-8): its time, then the serial number (or the port)
    // as text (TerminalText.h) with everything but letters and digits of any script,
    // '.', '-' and '_' turned into '_', at most 64 characters: the number comes from
    // the terminal, and must never name another folder.
    static std::string FileName(const CUnitRecord& record);
    static std::string FileStem(const CUnitRecord& record);   // without ".json"

    // The day's CSV file: the first (`n` 1) or a numbered one.
    std::filesystem::path CsvFile(long long wallMs, int n) const;

private:
    bool AddCsvRow(const CUnitRecord& record, std::string& error) const;

    std::filesystem::path m_folder;
};
