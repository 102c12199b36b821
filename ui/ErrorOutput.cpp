/*
 * Error text goes out exactly as given, with no newline added.
 */
#include "ErrorOutput.h"

#include <cstdio>

void WriteError(std::ostream* err, const std::string& text)
{
    if (err)
        *err << text << std::flush;
    else
        std::fputs(text.c_str(), stderr);
}
