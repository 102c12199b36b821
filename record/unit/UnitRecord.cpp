/*
 * Maps outcomes to names and back through one table, and fills or judges parts of a unit record.
 * The verdict comes from JudgeUnit, so steps without a plan follow its rule too.
 */
#include "UnitRecord.h"

#include "ReplyRules.h"
#include "Requests.h"
#include "UnitVerdict.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {
// An outcome without a row here is written as ERROR and cannot be read back.
constexpr std::array<std::pair<EUnitOutcome, const char*>, 8> kOutcomeNames = {{
    {EUnitOutcome::Pass, "PASS"},
    {EUnitOutcome::Fail, "FAIL"},
    {EUnitOutcome::Error, "ERROR"},
    {EUnitOutcome::Timeout, "TIMEOUT"},
    {EUnitOutcome::Aborted, "ABORTED"},
    {EUnitOutcome::Sent, "SENT"},
    {EUnitOutcome::Skipped, "SKIPPED"},
    {EUnitOutcome::Incomplete, "INCOMPLETE"},
}};
}  // namespace

const char* UnitOutcomeName(EUnitOutcome outcome)
{
    for (const auto& [value, name] : kOutcomeNames)
        if (value == outcome)
            return name;
    return "ERROR";
}

std::optional<EUnitOutcome> UnitOutcomeFromName(std::string_view name)
{
    for (const auto& [value, text] : kOutcomeNames)
        if (name == text)
            return value;
    return std::nullopt;
}

EUnitOutcome OverallOutcome(const std::vector<CUnitStep>& steps)
{
    CTestPlan none;
    none.bConfirm = false;
    return JudgeUnit(none, steps, {}).outcome;
}

void AddEntryFailure(CUnitRecord& record, const std::string& reason)
{
    CUnitStep entry;
    entry.strName = kEntryStepName;
    entry.outcome = EUnitOutcome::Error;
    entry.strError = reason;
    entry.nStartWallMs = record.nStartWallMs;
    // Needs nEndWallMs set before the call: 1000 to 3500 gives 2500, an end before the start gives
    // 0.
    entry.nDurationMs = record.nEndWallMs > record.nStartWallMs ? record.nEndWallMs - record.nStartWallMs : 0;
    // Goes in front because the JUnit writer looks for the entry step only there.
    record.steps.insert(record.steps.begin(), std::move(entry));
}

void SerialFields(std::string_view reply, std::string& serial, std::string& revision)
{
    // Clamped so that substr cannot throw: 20 bytes split into 16 and 4, and an empty reply leaves
    // both lengths 0.
    const std::size_t first = std::min<std::size_t>(reply.size(), kSerialFieldSize);
    const std::string_view rest = reply.substr(first);
    serial = ReplyText(reply.data(), first);
    revision = ReplyText(rest.data(), std::min<std::size_t>(rest.size(), kSerialFieldSize));
}
