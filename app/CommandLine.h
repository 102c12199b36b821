#pragma once

#include <QStringList>

#include <optional>

// The program's command line, read after QApplication has taken Qt's own options
// (-platform, -style, ...). --help lists the settings, --version prints the version;
// anything else is an error. Returns the exit code when the program ends here, or
// nothing to carry on with the window.
// Errors go to standard error.
std::optional<int> HandleCommandLine(const QStringList& arguments);

// Runs before QApplication exists: --help and --version only print, so they must
// work without a display (over ssh, in a build job); they get Qt's display-less
// platform. On Windows they show a message box and keep the real one.
void PrepareCommandLine(int argc, const char* const* argv);

inline constexpr int kExitBadCommandLine = 2;
