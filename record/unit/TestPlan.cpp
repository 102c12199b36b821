/*
 * Builds the plans that come from no file and answers which steps a plan holds. `steps` may repeat
 * a name and keeps its order.
 */
#include "TestPlan.h"

#include <algorithm>

std::vector<std::string> CTestPlan::DistinctSteps() const
{
    // The steps "version", "serial", "version" give "version", "serial".
    std::vector<std::string> names;
    for (const std::string& step : steps)
        if (std::find(names.begin(), names.end(), step) == names.end())
            names.push_back(step);
    return names;
}

bool CTestPlan::Plans(const std::string& step) const
{
    return std::find(steps.begin(), steps.end(), step) != steps.end();
}

CTestPlan FullTestPlan()
{
    CTestPlan plan;
    plan.strName = kFullTestPlanName;
    for (const CUnitStepInfo& step : kUnitSteps)
        plan.steps.emplace_back(step.name);
    return plan;
}

CTestPlan RunPlan(const std::string& given, const std::vector<const CUnitStepInfo*>& steps, const CUnitChecks& expect,
                  bool confirm)
{
    CTestPlan plan;
    plan.strName = "run:" + given;
    for (const CUnitStepInfo* step : steps)
        plan.steps.emplace_back(step->name);
    plan.expect = expect;
    // The checks are copied whole, so a label among them must be cleared here: it belongs to one
    // unit, not to a plan.
    plan.expect.label.reset();
    plan.bConfirm = confirm;
    return plan;
}

CTestPlan UnloadedPlan(const std::string& file, const std::string& error)
{
    CTestPlan plan;
    plan.strName = file;
    // `steps` stays empty; the error is what marks this plan.
    plan.strLoadError = error;
    return plan;
}
