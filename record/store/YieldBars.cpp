/*
 * Maps each table row to one bar, choosing by query which columns become label, length, shown text
 * and series. Series numbers come from a map that lives for one call, so they start at 0 for each
 * table.
 */
#include "YieldBars.h"

#include <map>

namespace {

// Series by a column's value, in the order first seen.
int Series(std::map<QString, int>& seen, const QString& name)
{
    // An existing name keeps its number, as emplace does not overwrite: bench-1, bench-2, bench-1
    // gives 0, 1, 0.
    return seen.emplace(name, int(seen.size())).first->second;
}

}  // namespace

std::vector<CYieldBar> YieldBars(EYieldQuery id, const CYieldTable& table)
{
    std::vector<CYieldBar> bars;
    std::map<QString, int> seen;
    for (const QVariantList& r : table.rows) {
        const auto s = [&r](int i) { return r[i].toString(); };
        switch (id) {
        case EYieldQuery::FirstPassYield:
            bars.push_back({s(0) + u' ' + s(1), r[4].toDouble(), QStringLiteral("%1 % (%2/%3)").arg(s(4), s(3), s(2)),
                            Series(seen, s(1))});
            break;
        case EYieldQuery::AttemptsPerHour:
            // Dropping five characters removes the year: 2026-12-15T09 and bench-1 become "12-15
            // 09h bench-1".
            bars.push_back({s(0).mid(5).replace(u'T', u' ') + QStringLiteral("h ") + s(1), r[2].toDouble(),
                            r[3].toLongLong() ? QStringLiteral("%1 (+%2 set apart)").arg(s(2), s(3)) : s(2),
                            Series(seen, s(1))});
            break;
        case EYieldQuery::FailingSteps:
            bars.push_back({s(1).isEmpty() ? s(0) : s(0) + QStringLiteral(": ") + s(1), r[2].toDouble(), s(2), 0});
            break;
        case EYieldQuery::TestTime:
            // Column 1 is the start of a ten-second range: 20 is labelled 20–29 s.
            bars.push_back({QStringLiteral("%1 %2–%3 s").arg(s(0).isEmpty() ? QStringLiteral("(no plan)") : s(0), s(1))
                                .arg(r[1].toLongLong() + 9),
                            r[2].toDouble(), s(2), Series(seen, s(0))});
            break;
        default:
            break;
        }
    }
    return bars;
}
