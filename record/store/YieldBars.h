#pragma once

#include "YieldQueries.h"

#include <QString>

#include <vector>

// A figure's rows as the bars of a chart, for the HTML report and the overview window
// alike: one bar a row, labelled, with the number it carries and its series (a
// station, a plan) so that a chart can tell series apart by pattern.
struct CYieldBar {
    QString strLabel;   // "2026-12-15 bench-1", "ifm: FAIL E07"
    double value = 0;   // its length
    QString strText;    // the number shown on it: "50 % (1/2)"
    int nSeries = 0;    // 0, 1, ... in the order the series first appear
};

// How many looks (fill and hatch) series cycle through.
inline constexpr int kYieldSeriesLooks = 4;

// The bars of the first-pass yield, attempts per hour, failing steps and test time
// figures; none for the others.
std::vector<CYieldBar> YieldBars(EYieldQuery id, const CYieldTable& table);
