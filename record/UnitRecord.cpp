#include "UnitRecord.h"

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<UnitOutcome, const char*>, 5> kOutcomeNames = {{
    {UnitOutcome::Pass, "PASS"},
    {UnitOutcome::Fail, "FAIL"},
    {UnitOutcome::Error, "ERROR"},
    {UnitOutcome::Timeout, "TIMEOUT"},
    {UnitOutcome::Aborted, "ABORTED"},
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

UnitOutcome OverallOutcome(const std::vector<CUnitStep>& steps)
{
    for (const UnitOutcome worst : {UnitOutcome::Aborted, UnitOutcome::Error, UnitOutcome::Fail, UnitOutcome::Timeout})
        for (const CUnitStep& step : steps)
            if (step.outcome == worst)
                return worst;
    return UnitOutcome::Pass;
}

void SplitSerialText(std::string_view text, std::string& serial, std::string& revision)
{
    const std::size_t at = text.find(" / ");
    if (at == std::string_view::npos) {
        serial.assign(text);
        revision.clear();
        return;
    }
    serial.assign(text.substr(0, at));
    revision.assign(text.substr(at + 3));
}
