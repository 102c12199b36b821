#pragma once

#include <string>
#include <string_view>

class CLineRecorder;

// The name of the result a label of the main window now shows ("SW version", as the
// step table names it, or "Received" for what the terminal sent unasked), or nullptr
// when the text is no result: not a result label, empty (cleared), or a waiting text
// ("Wait IC Card...").
const char* ResultName(int id, std::string_view bytes);

// A label shown, for the line record: a result goes in as a result row under its
// name; anything else (a waiting text, a cleared label) is no row.
void RecordResult(CLineRecorder& recorder, int id, const std::string& bytes);
