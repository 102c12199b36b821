#pragma once

// Windows: the program is a windowed one, so a station run started from a console
// has no standard streams of its own. This attaches to the console of the process
// that started it and points standard input, output and error there, unless they
// already lead somewhere (a pipe or a file the caller set up). Elsewhere it does nothing.
void AttachStationConsole();
