/*
 * Maps outcomes to their names and back through one table, reduces a unit's steps to a single
 * outcome, and cuts a serial number reply into its two fields.
 */
#include "UnitRecord.h"

#include "ReplyRules.h"
#include "Requests.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {
// Names are unique, so a lookup in either direction has one answer.
constexpr std::array<std::pair<UnitOutcome, const char*>, 7> kOutcomeNames = {{
    {UnitOutcome::Pass, "PASS"},
    {UnitOutcome::Fail, "FAIL"},
    {UnitOutcome::Error, "ERROR"},
    {UnitOutcome::Timeout, "TIMEOUT"},
    {UnitOutcome::Aborted, "ABORTED"},
    {UnitOutcome::Sent, "SENT"},
    {UnitOutcome::Skipped, "SKIPPED"},
}};
}  // namespace

const char* UnitOutcomeName(UnitOutcome outcome)
{
    for (const auto& [value, name] : kOutcomeNames)
        if (value == outcome)
            return name;
    return "ERROR";
}

std::optional<UnitOutcome> UnitOutcomeFromName(std::string_view name)
{
    for (const auto& [value, text] : kOutcomeNames)
        if (name == text)
            return value;
    return std::nullopt;
}

// Severity decides, not step order: TIMEOUT followed by FAIL gives FAIL. SENT, SKIPPED or no steps
// at all give PASS.
UnitOutcome OverallOutcome(const std::vector<CUnitStep>& steps)
{
    for (const UnitOutcome worst : {UnitOutcome::Aborted, UnitOutcome::Error, UnitOutcome::Fail, UnitOutcome::Timeout})
        for (const CUnitStep& step : steps)
            if (step.outcome == worst)
                return worst;
    return UnitOutcome::Pass;
}

// Both lengths are clamped, so a short reply is not read past its end; bytes after the second
// field are ignored.
void SerialFields(std::string_view reply, std::string& serial, std::string& revision)
{
    const std::size_t first = std::min<std::size_t>(reply.size(), kSerialFieldSize);
    const std::string_view rest = reply.substr(first);
    serial = ReplyText(reply.data(), first);
    revision = ReplyText(rest.data(), std::min<std::size_t>(rest.size(), kSerialFieldSize));
}
