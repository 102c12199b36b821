#pragma once

#include <string>

// The opening string of port COMn (the device form, as the window builds it).
inline std::string Opening(int port, const std::string& settings = "115200,N,8,1")
{
    return "\\\\.\\COM" + std::to_string(port) + "," + settings;
}

inline std::string Opening(int port, int baud)
{
    return Opening(port, std::to_string(baud) + ",N,8,1");
}
