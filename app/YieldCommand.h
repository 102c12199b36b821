#pragma once

#include "ExitStatus.h"
#include "YieldQueries.h"

#include <QString>

#include <optional>

class QCommandLineParser;

// The yield figures with no window: --summary, --export and --report-html, each with
// the filters --from, --to (the bench's local days, YYYY-MM-DD, inclusive; both
// today by default), --station, --operator and --plan-name.

enum class EYieldCommand { Summary, Export, ReportHtml };
enum class EYieldFormat { Text, Json, Csv };

struct CYieldCommand {
    EYieldCommand command = EYieldCommand::Summary;
    CYieldFilter filter;
    EYieldFormat format = EYieldFormat::Text;   // --summary's
    QString strFile;                            // --export's and --report-html's; "-": standard output
    bool bSteps = false;                        // --export --steps: the steps, not the units
};

void AddYieldOptions(QCommandLineParser& parser);
QString YieldHelpText();
// True when the command line asks for one of them.
bool WantsYieldCommand(const QCommandLineParser& parser);
// The command, or nullopt with `error` (a bad date, an option that does not go with
// it). Only when WantsYieldCommand.
std::optional<CYieldCommand> YieldCommandFrom(const QCommandLineParser& parser, QString& error);

// Reads the figures (the site when DORVA4_DB is set, else this bench's store), prints
// or writes them, and says on standard error where they came from and how many of
// this bench's units are still waiting for the site. Returns one of
// kYieldExitStatuses (a usage error ends earlier, with 2).
inline constexpr int kYieldDone = 0;
inline constexpr int kYieldNotDone = 1;
inline constexpr CExitStatus kYieldExitStatuses[] = {
    {kYieldDone, "the figures are printed or written"},
    {kYieldNotDone, "the figures cannot be read, or the output cannot be written"},
};
int RunYieldCommand(const CYieldCommand& command);
