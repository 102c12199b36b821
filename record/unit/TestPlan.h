#pragma once

#include "UnitSteps.h"

#include <string>
#include <vector>

// A test plan: what a unit must pass to be a PASS. Plain data beside the step table;
// the window and station runs judge units against one through the same unit
// session (UnitSession.h) and the same rule (UnitVerdict.h). Plans come from a
// JSON file (TestPlanFile.h) or are built in:
//   "full test"   the window's plan when none is named: every step of the window
//                 once, in the window's order, outputs confirmed by the operator;
//   "run:STEPS"   a station run's --run: its steps as given, outputs confirmed only
//                 with --confirm (SENT counts as done without it).
struct CTestPlan {
    std::string strName;
    std::string strDigest;              // SHA-256 (hex) of the plan file's bytes; empty for a built-in plan
    std::vector<std::string> steps;     // step names (UnitSteps.h) in the plan's order; a name may repeat
    CUnitChecks expect;                 // what the steps must show (never a label: that is the unit's)
    bool bConfirm = true;               // outputs and the loop test pass only on the operator's yes
    bool bRequireLabel = false;         // the unit's label must be scanned
    bool bRequireOperator = false;      // an operator must be named (not the login's default)
    // Why the plan could not be loaded (it names the file); a plan with one is
    // passed by no unit: every unit judged against it is at best INCOMPLETE.
    std::string strLoadError;

    // The plan's steps once each, in the order they first appear (a checklist's rows).
    std::vector<std::string> DistinctSteps() const;
    // Whether `step` is one of the plan's.
    bool Plans(const std::string& step) const;
    // The operator's yes is what makes a SENT step of this kind pass.
    bool NeedsConfirmation(const CUnitStepInfo& step) const
    {
        return bConfirm && (step.kind == EUnitStepKind::Output || step.kind == EUnitStepKind::Loop);
    }
};

inline constexpr const char* kFullTestPlanName = "full test";

// The window's plan when none is named.
CTestPlan FullTestPlan();
// A station run's --run as a plan named "run:" and `given` (the list as given, e.g.
// "all" or "version,serial"), with its steps expanded.
CTestPlan RunPlan(const std::string& given, const std::vector<const CUnitStepInfo*>& steps, const CUnitChecks& expect,
                  bool confirm);
// A plan that could not be loaded from `file`, for `error` (which names the file).
CTestPlan UnloadedPlan(const std::string& file, const std::string& error);
