// The friendly name of a COM port, from the Windows device installer.
#include "PortDetails.h"
#include "PortLabel.h"

std::string SystemPortName(int port)
{
    return PortDetails(CPortTable(), port).strDescription;
}
