#pragma once

#include "YieldRead.h"

#include <QString>

// The yield figures as one self-contained HTML page to mail: each figure a chart
// (inline SVG, its bars labelled with their numbers and told apart by pattern as
// well as colour) with its table beside it, where they came from, and the filters;
// laid out for A4.
QString YieldReportHtml(const CYieldFilter& filter, const CYieldReport& report);
