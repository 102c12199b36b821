#pragma once

#include <string>

// The operator last named in the checklist on this PC, for the next start when
// DORVA4_OPERATOR names nobody: kept in the user's settings (QSettings: on Linux
// ~/.config/DORVA4_Test/DORVA4_Test.ini, on Windows %APPDATA%\DORVA4_Test).
std::string LastOperator();
void RememberOperator(const std::string& name);
