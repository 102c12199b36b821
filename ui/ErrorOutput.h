#pragma once

#include <ostream>
#include <string>

// Writes `text` to `err` and flushes it, or to standard error when `err` is null (the
// program's own runs; tests pass a stream).
void WriteError(std::ostream* err, const std::string& text);
