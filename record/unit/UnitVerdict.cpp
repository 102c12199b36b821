/*
 * Judges a whole unit from its recorded steps, its plan and how it ended. JudgeUnit reduces the
 * steps to their last attempts, looks for the worst outcome among them, and asks Missing what the
 * plan still lacks only when none of those outcomes applies.
 */
#include "UnitVerdict.h"

#include <algorithm>

namespace {

// The last attempt of each step that has one, in the order the steps were first tried.
std::vector<const CUnitStep*> LastAttempts(const std::vector<CUnitStep>& steps)
{
    // The pointers lead into `steps`, which must not change while they are used.
    std::vector<const CUnitStep*> last;
    for (const CUnitStep& step : steps) {
        if (step.outcome == EUnitOutcome::Skipped)
            continue;
        // A repeat takes the place of the earlier attempt: ifm FAIL, then ifm PASS leaves only the
        // PASS.
        const auto same = std::find_if(last.begin(), last.end(),
                                       [&step](const CUnitStep* seen) { return seen->strName == step.strName; });
        if (same == last.end())
            last.push_back(&step);
        else
            *same = &step;
    }
    return last;
}

// Gathers everything that is lacking instead of stopping at the first item, so a load error can
// stand beside the others.
std::vector<std::string> Missing(const CTestPlan& plan, const std::vector<CUnitStep>& steps, const CUnitEnd& end)
{
    std::vector<std::string> missing;
    if (!plan.strLoadError.empty())
        missing.push_back(plan.strLoadError);
    std::string notRun, notConfirmed;
    for (const std::string& name : plan.DistinctSteps()) {
        const CUnitStep* last = LastAttempt(steps, name);
        const CUnitStepInfo* info = FindUnitStep(name);
        // A step is listed once at most, as not run or as not confirmed. Only a last attempt still
        // at Sent can be unconfirmed.
        if (!last)
            notRun += (notRun.empty() ? "" : ", ") + name;
        else if (last->outcome == EUnitOutcome::Sent && info && plan.NeedsConfirmation(*info))
            notConfirmed += (notConfirmed.empty() ? "" : ", ") + name;
    }
    if (!notRun.empty())
        missing.push_back("not run: " + notRun);
    if (!notConfirmed.empty())
        missing.push_back("not confirmed: " + notConfirmed);
    if (plan.bRequireLabel && !end.bLabel)
        missing.emplace_back("no label scanned");
    if (plan.bRequireOperator && !end.bOperator)
        missing.emplace_back("no operator named");
    return missing;
}

}  // namespace

std::string CPlanVerdict::MissingText() const
{
    std::string text;
    for (const std::string& item : missing)
        text += (text.empty() ? "" : "; ") + item;
    return text;
}

const CUnitStep* LastAttempt(const std::vector<CUnitStep>& steps, const std::string& name)
{
    // Searches from the end, so the first match is the latest attempt.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (it->strName == name && it->outcome != EUnitOutcome::Skipped)
            return &*it;
    return nullptr;
}

CPlanVerdict JudgeUnit(const CTestPlan& plan, const std::vector<CUnitStep>& steps, const CUnitEnd& end)
{
    const std::vector<const CUnitStep*> last = LastAttempts(steps);
    const auto any = [&last](EUnitOutcome outcome) {
        return std::any_of(last.begin(), last.end(), [outcome](const CUnitStep* step) { return step->outcome == outcome; });
    };
    if (end.bInterrupted || any(EUnitOutcome::Aborted))
        return {EUnitOutcome::Aborted, {}};
    if (end.bFailed || any(EUnitOutcome::Error))
        return {EUnitOutcome::Error, {}};
    // Fail is looked for first, so it wins over a Timeout whichever step came earlier.
    for (const EUnitOutcome outcome : {EUnitOutcome::Fail, EUnitOutcome::Timeout})
        if (any(outcome))
            return {outcome, {}};
    // Reached only when no outcome above applied: with led2 not run and ifm failed, the unit is
    // Fail and its missing list stays empty.
    std::vector<std::string> missing = Missing(plan, steps, end);
    if (!missing.empty())
        return {EUnitOutcome::Incomplete, std::move(missing)};
    return {EUnitOutcome::Pass, {}};
}
