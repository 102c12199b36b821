#pragma once

#include <string>

// Where and by whom a unit is tested, when nobody said: this computer's host name and
// the login name of the user running the tool.
std::string DefaultStation();
std::string DefaultOperator();
