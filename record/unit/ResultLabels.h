#pragma once

#include <string_view>

// The name of the result a label of the main window now shows ("SW version", as the
// step table names it, or "Received" for what the terminal sent unasked), or nullptr
// when the text is no result: not a result label, empty (cleared), or a waiting text
// ("Wait IC Card...").
const char* ResultName(int id, std::string_view bytes);
