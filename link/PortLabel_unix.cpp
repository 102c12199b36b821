#include "PortLabel.h"

// A Unix device has no other name to show than its path.
std::string SystemPortName(int)
{
    return {};
}
