#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <string>
#include <vector>

// The questions asked of the unit store every day (yield, failing steps, retests,
// test time, exports), as one set of SQL texts that run on the bench's SQLite store
// and the site's PostgreSQL alike. The overview window, --summary, --export, the
// HTML report and the manual's queries all take them from here.

enum class EYieldQuery {
    FirstPassYield,    // per day and station, each unit's first attempt only
    AttemptsPerHour,   // per hour and station, INCOMPLETE and ABORTED apart
    FailingSteps,      // the ten most failing steps with the terminal's words
    Retests,           // units tested more than once, each attempt in order
    TestTime,          // attempts per plan by 10 s of test time
    FailedUnits,       // the units that failed one step with given words
    Units,             // every attempt's row, for a spreadsheet
    Steps,             // every step of those attempts
};

struct CYieldQuery {
    EYieldQuery id;
    const char* key;     // its name in --summary's JSON ("first_pass_yield")
    const char* title;   // the comment line the manual shows above it
    const char* sql;     // with a {where filters} or {and filters} line
};

// All of them, in the order above.
const std::vector<CYieldQuery>& YieldQueries();
const CYieldQuery& YieldQuery(EYieldQuery id);
// The figures the overview, --summary and the report show, in their order.
const std::vector<EYieldQuery>& YieldPanels();

// What to count: the bench's local days from and to (both "YYYY-MM-DD", inclusive;
// empty for no bound), a station, an operator, a plan name (empty for any). The
// filters pick the rows counted; which attempt is a unit's first is still decided
// over every attempt, so a unit failed yesterday is no first pass today.
struct CYieldFilter {
    QString strFrom, strTo;
    QString strStation, strOperator, strPlan;
};

// The query's text with the filter's conditions (bound parameters, their values
// appended to `values` after any the query itself takes), without the final ';'.
// With no filter it is the manual's text.
QString YieldQueryText(EYieldQuery id, const CYieldFilter& filter, QVariantList& values);
// The manual's text of a query: its title as a comment line, then the query, ';'.
QString YieldManualText(EYieldQuery id);

// A query's answer: its column names and rows (integers as qlonglong, texts as
// QString), or why it failed.
struct CYieldTable {
    QStringList columns;
    std::vector<QVariantList> rows;
    std::string strError;
};

// Runs a query on an open store or site database. `args` are the query's own
// parameters (FailedUnits: the step's name and its words), bound before the filter's.
CYieldTable RunYieldQuery(const QSqlDatabase& db, EYieldQuery id, const CYieldFilter& filter,
                          const QVariantList& args = {});

// True for "YYYY-MM-DD" naming a real date.
bool IsYieldDate(const QString& text);
