#include "CommandLine.h"

#include "AppVersion.h"
#include "Settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

QString Description()
{
    std::size_t width = 0;
    for (const CSettingInfo& setting : kSettings)
        width = std::max(width, std::strlen(setting.name));
    QString text = QStringLiteral("Bench test tool for the DORVA4 card terminal.\n\n"
                                  "Settings (environment variables):\n");
    for (const CSettingInfo& setting : kSettings)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(setting.name), -static_cast<int>(width))
                    .arg(QString::fromUtf8(setting.description));
    text += QStringLiteral("\nQt's own options (-platform, -style, ...) are accepted too; --help-all lists them.");
    return text;
}

}  // namespace

void PrepareCommandLine([[maybe_unused]] int argc, [[maybe_unused]] const char* const* argv)
{
#ifndef Q_OS_WIN
    static constexpr const char* kTextOnly[] = {"-h", "--help", "--help-all", "-v", "--version"};
    for (int i = 1; i < argc; ++i)
        for (const char* option : kTextOnly)
            if (std::strcmp(argv[i], option) == 0) {
                qputenv("QT_QPA_PLATFORM", "minimal");   // a -platform option still wins
                return;
            }
#endif
}

std::optional<int> HandleCommandLine(const QStringList& arguments)
{
    QCoreApplication::setApplicationVersion(QString::fromLatin1(AppVersion()));
    QCommandLineParser parser;
    parser.setApplicationDescription(Description());
    parser.addHelpOption();
    parser.addVersionOption();
    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("unexpected argument '%1'; the program takes none.")
                    .arg(parser.positionalArguments().constFirst());
    if (!error.isEmpty()) {
        const QString name = QCoreApplication::applicationName();
        std::fputs(qPrintable(QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(name, error)), stderr);
        return kExitBadCommandLine;
    }
    // --help, --help-all and --version print and end the process here (on Windows
    // in a message box, as a windowed program has no console).
    parser.process(arguments);
    return std::nullopt;
}
