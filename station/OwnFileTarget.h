#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Whether an output file named on the command line (--report, --junit, any later
// one) would land on one of the tool's own files in the log folder: the unit store
// and its journal files, a day's line log or unit CSV, or a unit record. Compared by
// what the name leads to (links followed, also a dangling one; "..", a relative
// name), not by how it is spelt. What it is ("the unit store"), or nullopt.
std::optional<std::string> OwnFileTarget(const std::filesystem::path& output, const std::filesystem::path& logFolder);
