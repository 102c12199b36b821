#pragma once

#include "TestPlan.h"
#include "UnitRecord.h"

#include <string>
#include <vector>

// The one rule for a unit's outcome against its plan.
//
// Each step counts by its last attempt (a click that sent nothing, SKIPPED, is no
// attempt); earlier attempts stay in the record but decide nothing. The outcome is the
// first of these that applies:
//   ABORTED     the unit was interrupted (a signal, a close in a wait), or a step was;
//   ERROR       the line or the entry failed the unit, or a step's last attempt is ERROR;
//   FAIL        a step's last attempt is FAIL;
//   TIMEOUT     a step's last attempt is TIMEOUT;
//   INCOMPLETE  the plan could not be loaded, a plan step has no attempt, an output
//               or loop step of a plan that asks for confirmation is SENT but was not
//               confirmed, or the label or operator the plan requires is missing;
//   PASS        otherwise.
// Steps outside the plan count for ABORTED to TIMEOUT like the plan's own.
struct CUnitEnd {
    bool bInterrupted = false;   // a signal or a close cut the unit
    bool bFailed = false;        // the line or the entry failed it (the record's error)
    bool bLabel = false;         // the unit's label was scanned
    bool bOperator = false;      // an operator was named
};

struct CPlanVerdict {
    EUnitOutcome outcome = EUnitOutcome::Pass;
    // INCOMPLETE: what the plan still lacks, one item a kind ("not run: led2, led3",
    // "not confirmed: buz1", "no label scanned", "no operator named", or why the
    // plan could not be loaded). Empty otherwise.
    std::vector<std::string> missing;

    // The items joined by "; ".
    std::string MissingText() const;
};

CPlanVerdict JudgeUnit(const CTestPlan& plan, const std::vector<CUnitStep>& steps, const CUnitEnd& end);

// The last attempt of the step `name` among `steps` (SKIPPED clicks are none), or nullptr.
const CUnitStep* LastAttempt(const std::vector<CUnitStep>& steps, const std::string& name);
