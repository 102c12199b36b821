#include "StationOutputs.h"

#include "OwnFileTarget.h"
#include "PathText.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <utility>

namespace {

// The file a name leads to, as far as it can be told before it exists.
QString Identity(const QString& name)
{
    const QFileInfo info(name);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName();
}

// What the file `name` is of the tool's own, or empty.
std::string OwnOutput(const QString& name, const std::filesystem::path& logFolder)
{
    return OwnFileTarget(PathFromText(name.toStdString()), logFolder).value_or(std::string());
}

bool SameFile(const QString& a, const QString& b)
{
#ifdef _WIN32
    return Identity(a).compare(Identity(b), Qt::CaseInsensitive) == 0;
#else
    return Identity(a) == Identity(b);
#endif
}

std::string Reason(const QString& name, const QString& why)
{
    return "cannot write " + name.toStdString() + ": " + why.toStdString();
}

// A file can be made in the folder and put in place of `name`: open, then drop, the
// temporary file the end of the run would write.
bool CanWrite(const QString& name, std::string& error)
{
    if (name == u"-")
        return true;
    QSaveFile probe(name);
    if (!probe.open(QIODevice::WriteOnly)) {
        error = Reason(name, probe.errorString());
        return false;
    }
    probe.cancelWriting();
    return true;
}

}  // namespace

bool CStationOutputs::Prepare(const std::optional<QString>& report, const std::optional<QString>& junit,
                              const std::optional<std::filesystem::path>& logFolder, std::string& error)
{
    if (report && junit && *report != u"-" && SameFile(*report, *junit)) {
        error = "--report and --junit name the same file: " + junit->toStdString();
        return false;
    }
    const std::pair<const char*, const std::optional<QString>&> named[] = {{"--report", report}, {"--junit", junit}};
    for (const auto& [option, name] : named) {
        if (!name || *name == u"-" || !logFolder)
            continue;
        if (const std::string what = OwnOutput(*name, *logFolder); !what.empty()) {
            error = std::string(option) + " names " + what + ", one of the tool's own files: " + name->toStdString();
            return false;
        }
    }
    for (const std::optional<QString>& name : {report, junit})
        if (name && !CanWrite(*name, error))
            return false;
    m_report = report;
    m_junit = junit;
    return true;
}

bool CStationOutputs::Write(const QByteArray& report, const QByteArray& junit, std::vector<std::string>& errors) const
{
    const std::pair<const std::optional<QString>&, const QByteArray&> files[] = {{m_report, report}, {m_junit, junit}};
    for (const auto& [name, bytes] : files)
        if (std::string error; name && !WriteWhole(*name, bytes, error))
            errors.push_back(error);
    return errors.empty();
}

bool CStationOutputs::WriteWhole(const QString& name, const QByteArray& bytes, std::string& error)
{
    if (name == u"-") {
        const bool ok = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) ==
                            static_cast<std::size_t>(bytes.size()) &&
                        std::fflush(stdout) == 0;
        if (!ok)
            error = "cannot write the record to standard output";
        return ok;
    }
    // Unbuffered: a buffered write that the disk cut short is committed as if whole
    // (Qt's flush takes the short count for success); a direct one returns the count.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() ||
        file.size() != bytes.size() || !file.commit()) {
        error = Reason(name, file.error() == QFileDevice::NoError || file.size() != bytes.size()
                                 ? QStringLiteral("only part of it could be written (is the disk full?)")
                                 : file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
