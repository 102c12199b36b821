/*
 * Turns one scan of the serial ports into tab-separated text or a JSON array and prints it on
 * standard output. Both formatters walk the same table of member pointers, so a detail carries the
 * same key in either format and is left out of both when empty. PrintPortList scans, picks the
 * formatter and tells by its exit status whether the output got out.
 */
#include "PortListing.h"

#include "ProgramName.h"
#include "TerminalQText.h"
#include "TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {
// The details by the keys the list gives them, in the list's order.
struct CDetailField {
    const char* key;
    std::string CPortDetails::*field;
};
// A row added here shows up in both formats. The order matters to the text only, since QJsonObject
// sorts its keys.
constexpr CDetailField kDetailFields[] = {
    {"target", &CPortDetails::strTarget},
    {"description", &CPortDetails::strDescription},
    {"driver", &CPortDetails::strDriver},
    {"vendor_id", &CPortDetails::strVendorId},
    {"product_id", &CPortDetails::strProductId},
    {"manufacturer", &CPortDetails::strManufacturer},
    {"product", &CPortDetails::strProduct},
    {"serial_number", &CPortDetails::strSerial},
    {"usb_path", &CPortDetails::strUsbPath},
};

}  // namespace

std::string PortListText(const std::vector<CPortDetails>& ports)
{
    std::string text;
    for (const CPortDetails& port : ports) {
        text += port.strName + '\t' + OneLine(port.strDevice);
        for (const CDetailField& f : kDetailFields)
            if (!(port.*f.field).empty())
                text += std::string("\t") + f.key + '=' + OneLine(port.*f.field);
        for (const std::string& link : port.vecLinks)
            text += "\tlink=" + OneLine(link);
        text += '\n';
    }
    return text;
}

QByteArray PortListJson(const std::vector<CPortDetails>& ports)
{
    QJsonArray list;
    for (const CPortDetails& port : ports) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), Utf8QString(port.strName));
        o.insert(QStringLiteral("device"), Utf8QString(port.strDevice));
        for (const CDetailField& f : kDetailFields)
            if (!(port.*f.field).empty())
                o.insert(QLatin1String(f.key), Utf8QString(port.*f.field));
        QJsonArray links;
        for (const std::string& link : port.vecLinks)
            links.append(Utf8QString(link));
        // Inserted even when empty, unlike the details, so a reader can count on the key.
        o.insert(QStringLiteral("links"), links);
        list.append(o);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

int PrintPortList(EPortListFormat format)
{
    const std::vector<CPortDetails> ports = ListPortDetails(CPortTable::FromEnvironment());
    if (format == EPortListFormat::Json) {
        const QByteArray json = PortListJson(ports);
        std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
    } else {
        const std::string text = PortListText(ports);
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Said on standard error, so a script reading standard output gets nothing; the JSON form
        // says it with an empty array.
        if (ports.empty())
            std::fputs(ProgramMessage("no serial port found.").c_str(), stderr);
    }
    // The results of fwrite are not looked at: ferror remembers an earlier failure, and fflush
    // brings out one still waiting in the buffer, such as a full disk.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
