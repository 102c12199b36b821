#pragma once

#include <string>

// Where and by whom a unit is tested, when nobody said: this computer's host name and
// the login name of the user running the tool.
std::string DefaultStation();
std::string DefaultOperator();

// What the settings say, for the window and station runs alike (a station run's
// --station and --operator win): DORVA4_STATION, else the host name; DORVA4_OPERATOR,
// else empty (nobody named: the login name stands in, but names nobody for a plan
// that requires an operator).
std::string StationFromEnvironment();
std::string OperatorFromEnvironment();
