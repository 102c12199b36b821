#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The files a station run writes at its end (--report, --junit). Each is written to a
// temporary file in its folder and renamed into place only when complete, so a file
// at that path is always either the earlier one or the whole new one, even when the
// run is killed or the disk fills up. "-" is standard output.
class CStationOutputs {
public:
    // Before anything is sent: each file's folder can be written, the two are not
    // one file, and neither is one of the tool's own files in `logFolder` (nullopt:
    // the log folder is off). False with the reason (a usage error).
    bool Prepare(const std::optional<QString>& report, const std::optional<QString>& junit,
                 const std::optional<std::filesystem::path>& logFolder, std::string& error);

    // Writes the record and the JUnit file that were asked for; false, with the reason
    // for each, when one could not be written completely (an earlier file there is kept).
    bool Write(const QByteArray& report, const QByteArray& junit, std::vector<std::string>& errors) const;

    // Writes `bytes` to `name` whole or not at all.
    static bool WriteWhole(const QString& name, const QByteArray& bytes, std::string& error);

private:
    std::optional<QString> m_report;
    std::optional<QString> m_junit;
};
