#pragma once

#include <string_view>

// The labels of the main window that carry a result, with the name the results
// history gives them.
struct CResultLabel {
    int id;
    const char* name;
};
extern const CResultLabel kResultLabels[6];

// The name of the result a label now shows, or nullptr when the text is no result:
// not a result label, empty (cleared), or a waiting text ("Wait IC Card...").
const char* ResultName(int id, std::string_view bytes);
