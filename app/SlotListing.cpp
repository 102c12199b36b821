/*
 * Binds each slot of a slots file to a port and prints the result as one tab-separated line a
 * slot. PrintSlotList does the binding and hands the slots and bindings to SlotListText, which
 * pairs them by index.
 */
#include "SlotListing.h"

#include "ProgramName.h"
#include "TerminalText.h"

#include <cstdio>
#include <optional>

std::string SlotListText(const CSlotsFile& tray, const std::vector<CSlotBinding>& bindings)
{
    std::string text;
    for (std::size_t i = 0; i < tray.vecSlots.size() && i < bindings.size(); ++i) {
        const CSlotBinding& b = bindings[i];
        text += OneLine(tray.vecSlots[i].strName) + '\t' + OneLine(tray.vecSlots[i].strPort) + '\t';
        // Both branches give two fields, so a line has five either way and the binding's kind
        // stays in the last column.
        text += b.Filled() ? OneLine(b.strRunPort) + '\t' + OneLine(b.strDevice) : "empty\t" + OneLine(b.strEmpty);
        text += std::string("\t") + SlotBindingKind(b) + '\n';
    }
    return text;
}

int PrintSlotList(const CSlotsFile& tray)
{
    const CPortTable table = CPortTable::FromEnvironment();
    std::vector<CSlotBinding> bindings;
    std::vector<std::string> names;
    std::optional<std::vector<CPortDetails>> ports;   // scanned once, when a usb: slot asks
    // The first call scans and keeps the list; later calls reuse it, so the slots are bound
    // against one view of the ports.
    const auto list = [&] { return ports ? *ports : *(ports = ListPortDetails(table)); };
    for (const CSlot& slot : tray.vecSlots) {
        bindings.push_back(BindSlot(slot.strPort, table, list));
        names.push_back(slot.strName);
    }
    const std::string text = SlotListText(tray, bindings);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A shared device is only a warning here: the list is printed and the exit status does not
    // change.
    if (const std::string shared = SharedDevice(names, bindings); !shared.empty())
        std::fputs(ProgramMessage(shared + "; a run of these slots is refused.").c_str(), stderr);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
