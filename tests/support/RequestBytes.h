#pragma once

#include "ControlIds.h"
#include "Requests.h"

#include <string>
#include <string_view>

// Every button that sends a request, the request's name in Requests.h and its
// bytes written out by hand: the tests hold the code to these, never to itself.
// (The simulator keeps its own list, as a check made apart from this one.)
struct CRequestBytes {
    int control;
    std::string_view request;
    std::string bytes;
};

inline const CRequestBytes kRequestBytes[] = {
    {ctl::Version, req::Version, std::string("VER", 3)},
    {ctl::SerialNumber, req::Serial, std::string("SN\0", 3)},
    {ctl::SwVer, req::SwVersion, std::string("SWV", 3)},
    {ctl::Buz1, req::Buz1, std::string("BUZ01", 5)},
    {ctl::Buz2, req::Buz2, std::string("BUZ02", 5)},
    {ctl::Buz3, req::Buz3, std::string("BUZ03", 5)},
    {ctl::Buz4, req::Buz4, std::string("BUZ04", 5)},
    {ctl::Led1, req::Led1, std::string("LED01", 5)},
    {ctl::Led2, req::Led2, std::string("LED02", 5)},
    {ctl::Led3, req::Led3, std::string("LED03", 5)},
    {ctl::Led4, req::Led4, std::string("LED04", 5)},
    {ctl::LedAllOff, req::LedAllOff, std::string("LED00", 5)},
    {ctl::LedAllOn, req::LedAllOn, std::string("LED0*", 5)},
    {ctl::WaitCancel, req::WaitCancel, std::string("\x04", 1)},
    {ctl::Ifm, req::IcCard, std::string("IFM", 3)},
    {ctl::Msr, req::MsCard, std::string("MSR\0W", 5)},
};

// The one request no button sends: it takes the terminal out of test mode.
inline const std::string kLeaveBytes("END", 3);
