#pragma once

#include <string>
#include <string_view>

// The system's text decoder behind TerminalText.h, one file per system (iconv on
// Unix, MultiByteToWideChar on Windows). An empty name is the default encoding.

// Whether the system can decode `name`.
bool TextEncodingKnown(const std::string& name);
// `bytes` in the encoding `name` as UTF-8; each byte that does not decode becomes
// U+FFFD (Windows: each run of them).
std::string DecodeText(std::string_view bytes, const std::string& name);
