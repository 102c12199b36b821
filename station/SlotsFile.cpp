/*
 * Reads a small JSON file into a list of named slots and refuses it at the first fault, with a
 * message a person can act on. LoadSlotsFile limits the size and passes the bytes to
 * ParseSlotsFile, which parses them and hands the object to ReadSlots; that reads the slots in
 * order and ends with Distinct. The inner readers write the bare fault into `error`, and
 * ParseSlotsFile puts the file's name before it. SocketKey gives the form in which two ports are
 * compared.
 */
#include "SlotsFile.h"

#include "PortTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

namespace {

// Bigger than any tray: a wrong file named by mistake is not read whole.
constexpr qint64 kMaxSlotsBytes = 1 << 20;
constexpr qsizetype kMaxNameLength = 32;

#ifdef _WIN32
const QString kPortForms = QStringLiteral("usb:LOCATION-PATH, COMn or \\\\.\\COMn");
#else
const QString kPortForms = QStringLiteral("usb:PATH, a device path or COMn");
#endif

// One of the ways a slot's port may be written (whether it is there is the binding's matter).
bool PortWritten(const std::string& port)
{
    // More than the 4 characters of the prefix: a bare "usb:" names no interface.
    if (port.starts_with("usb:"))
        return port.size() > 4;
    // The prefix is 4 characters, so \\.\COM5 is judged as "COM5".
    if (port.starts_with("\\\\.\\"))
        return CPortTable::PortNumber(port.substr(4)).has_value();
#ifndef _WIN32
    if (port.starts_with('/'))
        return true;
#endif
    return CPortTable::PortNumber(port).has_value();
}

// A slot's name begins its lines and is added to its files' names: nothing that
// could split a line or lead elsewhere in a path.
bool NameWritten(const QString& name)
{
    if (name.isEmpty() || name.size() > kMaxNameLength)
        return false;
    // The ASCII test is needed beside isLetterOrNumber, which also accepts letters and digits of
    // other scripts.
    for (const QChar c : name)
        if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'-' || c == u'_'))
            return false;
    return true;
}

// Finds tabs, line ends and other control characters, which would break a message or a value meant
// to stay on one line.
bool HasControl(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Only these keys; the first other one is the fault.
bool OnlyKeys(const QJsonObject& o, const QStringList& keys, const QString& where, QString& error)
{
    // A QJsonObject is walked in the order of its keys, so with several unknown keys the one
    // reported is the first by name, not the first in the file.
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!keys.contains(it.key())) {
            // One arg() call with three texts fills them in one pass, so a "%2" inside the key is
            // left as it is.
            error = QStringLiteral("unknown key \"%1\"%2; the keys are %3").arg(it.key(), where, keys.join(u", "));
            return false;
        }
    return true;
}

std::optional<CSlot> ReadSlot(const QJsonValue& value, qsizetype index, QString& error)
{
    // People count slots from 1, the array from 0.
    const QString where = QStringLiteral(" in slot %1").arg(index + 1);
    if (!value.isObject()) {
        error = QStringLiteral("slot %1 is not an object with a \"name\" and a \"port\"").arg(index + 1);
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    if (!OnlyKeys(o, {QStringLiteral("name"), QStringLiteral("port")}, where, error))
        return std::nullopt;
    // A missing key or a value that is not a string gives an empty text, which the checks below
    // refuse. The port is trimmed; a name with a space around it is refused.
    const QString name = o.value(QLatin1String("name")).toString();
    const QString port = o.value(QLatin1String("port")).toString().trimmed();
    if (!NameWritten(name)) {
        error = QStringLiteral("slot %1 needs a \"name\" of 1 to %2 letters, digits, \"-\" or \"_\"")
                    .arg(index + 1)
                    .arg(kMaxNameLength);
        return std::nullopt;
    }
    if (port.isEmpty() || HasControl(port) || !PortWritten(port.toStdString())) {
        // The name has passed its check by now, so the message can use it instead of the index.
        error = QStringLiteral("slot %1 needs a \"port\": %2; got \"%3\"").arg(name, kPortForms, port);
        return std::nullopt;
    }
    // encodeName turns the port into the bytes the system uses for file names; decodeName reverses
    // it wherever the port becomes a QString again.
    return CSlot{name.toStdString(), QFile::encodeName(port).toStdString()};
}

// Two slots may share neither a name nor a socket.
bool Distinct(const std::vector<CSlot>& tray, QString& error)
{
    // Compares each slot with those before it, so a pair is seen once and the message names the
    // earlier slot first.
    for (std::size_t i = 0; i < tray.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const QString first = QString::fromStdString(tray[j].strName);
            const QString second = QString::fromStdString(tray[i].strName);
            if (tray[i].strName == tray[j].strName) {
                error = QStringLiteral("two slots are named %1").arg(first);
                return false;
            }
            // Compares what is written, not what is plugged in: COM5 and \\.\COM5 clash here,
            // while a usb: path and a COM name have different keys even if they lead to one
            // adapter.
            if (SocketKey(tray[i].strPort) == SocketKey(tray[j].strPort)) {
                error = QStringLiteral("slots %1 and %2 are on one socket (%3)")
                            .arg(first, second, QFile::decodeName(QByteArray::fromStdString(tray[i].strPort)));
                return false;
            }
        }
    return true;
}

bool ReadSlots(const QJsonObject& o, CSlotsFile& file, QString& error)
{
    if (!OnlyKeys(o, {QStringLiteral("station"), QStringLiteral("slots")}, QString(), error))
        return false;
    const QJsonValue station = o.value(QLatin1String("station"));
    // The key may be left out, but null or a number is refused. A station that is left out ends as
    // an empty text below.
    if (!station.isUndefined() && (!station.isString() || HasControl(station.toString()))) {
        error = QStringLiteral("\"station\" must be a text on one line");
        return false;
    }
    file.strStation = station.toString().trimmed().toStdString();
    const QJsonValue list = o.value(QLatin1String("slots"));
    // An empty list is a fault too, so a file that is accepted has at least one slot.
    if (!list.isArray() || list.toArray().isEmpty()) {
        error = QStringLiteral("\"slots\" must be a list of slots, each {\"name\": ..., \"port\": ...}");
        return false;
    }
    const QJsonArray items = list.toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        std::optional<CSlot> slot = ReadSlot(items.at(i), i, error);
        if (!slot)
            return false;
        file.vecSlots.push_back(std::move(*slot));
    }
    return Distinct(file.vecSlots, error);
}

QString Shown(const QString& file)
{
    return QStringLiteral("slots file ") + QDir::toNativeSeparators(file) + QStringLiteral(": ");
}

}  // namespace

std::string SocketKey(const std::string& port)
{
    // The prefix is taken off a copy: the usb: and path cases below work on the port as given.
    std::string name = port;
    if (name.starts_with("\\\\.\\"))
        name.erase(0, 4);
    // Building the name from the number removes differences in writing: "com5" and \\.\COM5 both
    // give "COM5".
    if (const std::optional<int> n = CPortTable::PortNumber(name))
        return "COM" + std::to_string(*n);
    if (port.starts_with("usb:"))
        return port;
    // Works on the text alone, without the disk: /dev/serial/../ttyUSB0 becomes /dev/ttyUSB0, but
    // a link is not followed to its device.
    return std::filesystem::path(port).lexically_normal().generic_string();
}

std::optional<CSlotsFile> ParseSlotsFile(const QByteArray& bytes, const QString& file, QString& error)
{
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    // A parse failure is told apart from valid JSON of another shape, such as a bare list, because
    // only the first has an offset to show.
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        error = Shown(file) + (parse.error != QJsonParseError::NoError
                                   ? QStringLiteral("not JSON (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset)
                                   : QStringLiteral("not a JSON object with \"slots\""));
        return std::nullopt;
    }
    CSlotsFile tray;
    tray.strFile = file;
    if (!ReadSlots(document.object(), tray, error)) {
        error = Shown(file) + error;
        return std::nullopt;
    }
    return tray;
}

std::optional<CSlotsFile> LoadSlotsFile(const QString& file, QString& error)
{
    QFile in(file);
    // A folder is tested for first, so that the message says so in its own words.
    if (QFileInfo(file).isDir() || !in.open(QIODevice::ReadOnly)) {
        error = Shown(file) + QStringLiteral("cannot be read (%1)")
                                  .arg(QFileInfo(file).isDir() ? QStringLiteral("a folder") : in.errorString());
        return std::nullopt;
    }
    // Asks for one byte over the limit: 1048576 bytes pass, and a read of 1048577 shows the file
    // is too big without relying on its reported size.
    const QByteArray bytes = in.read(kMaxSlotsBytes + 1);
    if (bytes.size() > kMaxSlotsBytes) {
        error = Shown(file) + QStringLiteral("too big for a slots file (over 1 MiB)");
        return std::nullopt;
    }
    return ParseSlotsFile(bytes, file, error);
}
