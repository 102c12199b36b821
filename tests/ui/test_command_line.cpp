// The program's command line read directly: every usage error ends with status 2,
// no station run, and a message on standard error that names the fault. (The
// end-to-end table keeps a usage error run as a program, with nothing sent.)
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds argument lists to the command line parser inside the test process and checks what comes
// back. Read turns a list into an argv, runs ReadCommandLine while standard error is captured, and
// returns the parsed line and the captured text together in a CRead. The test walks a table of
// faulty lists through it, then one good list as the counter-check.
struct CRead {
    CCommandLine line;
    std::string err;
};

CRead Read(std::vector<std::string> args)
{
    // The program name goes in before any pointer is taken: inserting can move the strings, which
    // would leave earlier c_str() pointers dangling.
    args.insert(args.begin(), "DORVA4_Test");
    std::vector<const char*> argv;
    // By reference, since argv points into the strings of args; a copy would be gone after each
    // turn of the loop.
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    // GoogleTest allows one capture of standard error at a time, so this start is paired with the
    // fetch below, which also ends it.
    testing::internal::CaptureStderr();
    CRead read{ReadCommandLine(static_cast<int>(argv.size()), argv.data()), {}};
    read.err = testing::internal::GetCapturedStderr();
    return read;
}

}  // namespace

TEST(CommandLine, UsageErrorsEndWithStatusTwoAndSayWhy)
{
    // The "soon" row also gives --confirm, so the value itself is the fault and not the missing
    // option.
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* err;   // standard error holds this
    } cases[] = {
        {"unknown step", {"--run", "version,bogus", "--port", "COM1"}, "unknown step 'bogus'"},
        {"empty step", {"--run", "version,,buz1", "--port", "COM1"}, "empty step name"},
        {"bad baud rate", {"--run", "version", "--baud", "9600", "--port", "COM1"}, "bad baud rate '9600'"},
        {"--expect for a step without a reply", {"--run", "ifm", "--expect", "ifm=GOOD", "--port", "COM1"},
         "WHAT one of version, swver, serial, revision"},
        {"--expect for a step not run", {"--run", "swver", "--expect", "version=X", "--port", "COM1"}, "not in --run"},
        {"--expect revision= without the serial step", {"--run", "version", "--expect", "revision=REV2", "--port", "COM1"},
         "the step serial is not in --run"},
        {"--expect without =", {"--run", "version", "--expect", "version", "--port", "COM1"}, "WHAT=TEXT"},
        {"--confirm-timeout without --confirm", {"--run", "buz1", "--confirm-timeout", "5", "--port", "COM1"},
         "belongs to --confirm"},
        {"--confirm-timeout not a number",
         {"--run", "buz1", "--confirm", "--confirm-timeout", "soon", "--port", "COM1"}, "whole seconds"},
        {"--prompts other than tsv", {"--run", "buz1", "--prompts", "json", "--port", "COM1"}, "only \"tsv\""},
        {"no port", {"--run", "version", "--port", ""}, "needs --port"},
        {"run option without --run", {"--baud", "57600"}, "add --run"},
        {"unknown option", {"--run", "version", "--bogus", "--port", "COM1"}, "bogus"},
        {"a run and an upload", {"--run", "version", "--port", "COM1", "--upload"},
         "--list-ports, --history, --upload and a station run (--run or --plan) do not go together"},
        {"a history and the port list", {"--history", "SN01", "--list-ports"}, "do not go together; give one"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure; the checks are EXPECTs, so one bad row does not stop the
        // rest.
        SCOPED_TRACE(c.what);
        const CRead read = Read(c.args);
        EXPECT_EQ(read.line.exitCode, kExitBadCommandLine);
        EXPECT_FALSE(read.line.station);
        EXPECT_NE(read.err.find(c.err), std::string::npos) << read.err;
        EXPECT_NE(read.err.find("Try 'DORVA4_Test --help'."), std::string::npos) << read.err;
    }

    // The same options, well formed, make a station run.
    const CRead good = Read({"--run", "version,buz1", "--port", "COM1", "--baud", "57600", "--expect", "version=V1"});
    EXPECT_FALSE(good.line.exitCode);
    // Stops here when there is no station, because the next checks dereference it.
    ASSERT_TRUE(good.line.station);
    EXPECT_EQ(good.line.station->steps.size(), 2u);
    EXPECT_EQ(good.line.station->strBaud, "57600");
    EXPECT_EQ(good.err, "");
}
