/*
 * Passes sends and receives to the wrapped link and returns its results unchanged, counting a
 * fault when a result shows one.
 */
#include "LinkFaultWatch.h"

int CLinkFaultWatch::LinkSend(int count, const char* bytes)
{
    const int result = m_inner.LinkSend(count, bytes);
    // A partial send counts once: 3 of 5 bytes is one fault.
    if (result < count)
        ++m_nFaults;
    return result;
}

int CLinkFaultWatch::LinkReceive(int capacity, char* buffer)
{
    const int result = m_inner.LinkReceive(capacity, buffer);
    // Zero bytes received is no fault.
    if (result < 0)
        ++m_nFaults;
    return result;
}

int CLinkFaultWatch::LinkReceiveTimed(int capacity, char* buffer, int gap, int first)
{
    const int result = m_inner.LinkReceiveTimed(capacity, buffer, gap, first);
    if (result < 0)
        ++m_nFaults;
    return result;
}
