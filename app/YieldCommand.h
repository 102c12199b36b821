#pragma once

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
// this bench's units are still waiting for the site. Returns 0, or 1 when nothing
// could be read or written.
int RunYieldCommand(const CYieldCommand& command);
