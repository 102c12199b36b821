#pragma once

#include "YieldQueries.h"

#include <string>
#include <utility>
#include <vector>

// The yield figures read where they are: the site database when DORVA4_DB names one,
// else (or when it cannot be reached) the bench's own store. For --summary, --export,
// the report and the overview window alike.

struct CYieldRequest {
    EYieldQuery query;
    QVariantList args;   // the query's own parameters (FailedUnits: step, words)
};

struct CYieldReport {
    std::vector<std::pair<EYieldQuery, CYieldTable>> tables;   // in the order asked
    bool bFromSite = false;
    // Where the figures come from, said to the user: "the site database
    // bench@db:5432/units" or "this bench's store /home/kim/DORVA4/units.sqlite".
    std::string strSource;
    // Why they are not the site's although a site is set (never holds a password).
    std::string strNote;
    // This bench's units not on the site yet (its outbox); -1 when unknown. The site's
    // figures do not hold them; the bench's own do.
    long long nWaiting = -1;
    std::string strError;   // nothing could be read; empty otherwise
    const CYieldTable* Table(EYieldQuery query) const;
};

// Blocks while it reads, up to the site's connect and statement timeouts (a hung
// server is left to a thread of its own after kYieldSiteWaitMs): never on the window's
// thread. `bSite` false reads the bench's store only.
CYieldReport ReadYield(const CYieldFilter& filter, const std::vector<CYieldRequest>& requests, bool bSite = true);
inline constexpr int kYieldSiteWaitMs = 15000;

// The panels' figures (YieldPanels()).
std::vector<CYieldRequest> YieldPanelRequests();
