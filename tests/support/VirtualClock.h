#pragma once

// Milliseconds of virtual time, shared by the fake window and the scripted link so
// that blocking waits, receive waits and timers all move the same clock.
class CVirtualClock {
public:
    long long Now() const { return m_nNow; }
    void Advance(long long ms) { m_nNow += ms; }
    // Never goes backwards.
    void AdvanceTo(long long t)
    {
        if (t > m_nNow)
            m_nNow = t;
    }

private:
    long long m_nNow = 0;
};
