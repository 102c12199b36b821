#pragma once

#include <map>
#include <optional>

// One-shot timers by id, as the window keeps them, for services without a window:
// one pending per id, arming a pending id restarts it, and of the timers due the
// earliest runs first (equal times in the order they were armed). `Time` is any
// ordered time: a clock's time point, or virtual milliseconds.
template <typename Time>
class CTimerQueue {
public:
    void Arm(int id, Time due) { m_timers[id] = {due, ++m_nSeq}; }
    void Kill(int id) { m_timers.erase(id); }
    void Clear() { m_timers.clear(); }
    bool IsPending(int id) const { return m_timers.count(id) != 0; }
    bool Empty() const { return m_timers.empty(); }

    // The timer to run next among those due at `now`; nullopt for none.
    std::optional<int> NextDue(Time now) const
    {
        std::optional<int> next;
        const Entry* best = nullptr;
        for (const auto& [id, timer] : m_timers) {
            if (now < timer.due)
                continue;
            if (!best || timer.due < best->due || (!(best->due < timer.due) && timer.seq < best->seq)) {
                next = id;
                best = &timer;
            }
        }
        return next;
    }
    // When the earliest timer is due; nullopt when none is pending.
    std::optional<Time> Earliest() const
    {
        std::optional<Time> due;
        for (const auto& [id, timer] : m_timers)
            if (!due || timer.due < *due)
                due = timer.due;
        return due;
    }
    // When a pending timer is due.
    Time Due(int id) const { return m_timers.at(id).due; }
    // Every pending timer's due time, by id.
    std::map<int, Time> Pending() const
    {
        std::map<int, Time> pending;
        for (const auto& [id, timer] : m_timers)
            pending[id] = timer.due;
        return pending;
    }

private:
    struct Entry {
        Time due;
        long long seq;   // arming order
    };
    std::map<int, Entry> m_timers;
    long long m_nSeq = 0;
};
