#pragma once

#include <string>

// Serial Number's reply as the terminal sends it: two 16-byte fields, each padded
// with zero bytes.
inline std::string SerialReply(const std::string& serial, const std::string& revision)
{
    std::string reply = serial;
    reply.resize(16, '\0');
    reply += revision;
    reply.resize(32, '\0');
    return reply;
}
