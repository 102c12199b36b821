#pragma once

#include "PortTable.h"
#include "SlotsFile.h"
#include "TestPlan.h"
#include "UnitSteps.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QCommandLineParser;

// A station run as the command line asks for it (--run or --plan and the options
// that go with them; StationHelpText shows how).
struct CStationOptions {
    std::vector<const CUnitStepInfo*> steps;   // in order, repeats kept, "all" expanded
    // What the unit is judged against: the --plan file's, or --run's as "run:STEPS"
    // (its expectations --expect's, its confirmations --confirm's).
    CTestPlan plan;
    std::string strPort;                       // "COM33", as the test logic names it
    std::string strPortGiven;                  // --port as given ("com33", "/dev/serial/by-id/...")
    std::string strPortRunDevice;              // a device path the port table does not map; see PortChoice.h
    std::string strBaud;                       // one of the baud box's rates
    std::optional<QString> report;             // "-": standard output
    std::optional<QString> junit;
    std::map<std::string, std::string> expected;   // version, swver, serial, revision -> text
    bool bConfirm = false;                     // the operator confirms each output step (--confirm, or the plan's)
    int nConfirmSeconds = 30;                  // how long an answer may take
    bool bScan = false;                        // the unit's label is scanned first (--scan, or the plan requires it)
    bool bPromptsTsv = false;                  // prompts as "prompt<TAB>step<TAB>kind<TAB>text"
    std::string strOperator;                   // --operator, else DORVA4_OPERATOR; empty: the login name
    std::string strStation;                    // --station, else DORVA4_STATION; empty: the host name
    // Run the steps even when the terminal does not answer the entry code (some do not).
    bool bAllowSilentEntry = false;
    // Every filled slot of this file at once (--slots, else DORVA4_SLOTS without --port),
    // each a station run of its own with these options.
    std::optional<CSlotsFile> tray;
    // A slot's own run, started by the run of every slot: the slot's name and its port
    // as the slots file writes it; its standard input and error then also carry the
    // turn-taking between the slots.
    std::string strSlot;
    std::string strFixture;

    // strPortRunDevice as the link's own entry for strPort, or nullopt.
    std::optional<CRunEntry> RunEntry() const
    {
        if (strPortRunDevice.empty())
            return std::nullopt;
        return CRunEntry{CPortTable::PortNumber(strPort).value_or(0), strPortRunDevice};
    }
};

// The run options, for the program's one parser (--help lists them).
void AddStationOptions(QCommandLineParser& parser);
// The help text's part on station runs: the step names and the exit codes.
QString StationHelpText();
// True when the parsed command line asks for a station run (--run or --plan).
bool WantsStationRun(const QCommandLineParser& parser);
// The run's options from a parsed command line; nullopt with `error` for a usage
// error (unknown step, bad rate, --expect for a step without a reply, a run option
// without --run or --plan, a plan file that cannot be loaded, ...).
std::optional<CStationOptions> StationOptionsFrom(const QCommandLineParser& parser, QString& error);
