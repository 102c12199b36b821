/*
 * Converts unit records to indented JSON and back. Writing builds the object tree from the record
 * and leaves out optional fields that are not set. Reading parses the text, checks that the
 * required fields are present with the right type, and only then copies them. The first problem
 * found ends the read with a reason and no record, so a caller does not get a half-filled one.
 * Both directions must use the same keys and treat the same fields as optional.
 */
#include "UnitRecordJson.h"

#include "IsoTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString Text(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Reverses Text through the same local encoding. A value that is missing or not a string becomes
// an empty string, so required fields have to pass Need first.
std::string Bytes(const QJsonValue& value)
{
    return value.toString().toLocal8Bit().toStdString();
}

// The expected value is written whenever it is set, even if empty, while an empty error is left
// out. Readers can thus tell "nothing expected" from "an empty value expected".
QJsonObject StepObject(const CUnitStep& step)
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), Text(step.strName));
    o.insert(QStringLiteral("outcome"), QString::fromLatin1(UnitOutcomeName(step.outcome)));
    o.insert(QStringLiteral("value"), Text(step.strValue));
    if (step.expected)
        o.insert(QStringLiteral("expected"), Text(*step.expected));
    o.insert(QStringLiteral("start"), IsoTimeText(step.nStartWallMs));
    o.insert(QStringLiteral("duration_ms"), static_cast<qint64>(step.nDurationMs));
    if (!step.strError.empty())
        o.insert(QStringLiteral("error"), Text(step.strError));
    o.insert(QStringLiteral("reply"), Text(step.strReply));
    return o;
}

// A required field of the right type, or the reason it is not.
bool Need(const QJsonObject& o, const char* key, QJsonValue::Type type, QString& error)
{
    // An absent key yields a value of type Undefined, so this one comparison catches both a
    // missing field and a wrong type.
    const QJsonValue value = o.value(QLatin1String(key));
    if (value.type() == type)
        return true;
    error = QStringLiteral("field \"%1\" is missing or of the wrong type").arg(QLatin1String(key));
    return false;
}

// Two checks with separate reasons: the field must be a string, and the string must parse as a
// time. The output is written only on success.
bool ReadTime(const QJsonObject& o, const char* key, long long& ms, QString& error)
{
    if (!Need(o, key, QJsonValue::String, error))
        return false;
    const std::optional<long long> parsed = ParseIsoTime(o.value(QLatin1String(key)).toString());
    if (!parsed) {
        error = QStringLiteral("field \"%1\" is not an ISO 8601 time with its UTC offset").arg(QLatin1String(key));
        return false;
    }
    ms = *parsed;
    return true;
}

// Used for the unit and for each step. The name must match exactly, so "pass" is refused where
// "PASS" is accepted.
bool ReadOutcome(const QJsonObject& o, UnitOutcome& outcome, QString& error)
{
    if (!Need(o, "outcome", QJsonValue::String, error))
        return false;
    const std::optional<UnitOutcome> parsed = UnitOutcomeFromName(o.value(QLatin1String("outcome")).toString().toStdString());
    if (!parsed) {
        error = QStringLiteral("unknown outcome \"%1\"").arg(o.value(QLatin1String("outcome")).toString());
        return false;
    }
    outcome = *parsed;
    return true;
}

// Every path that returns nothing has set the reason through one of the helpers; keep that when
// adding checks, as the caller passes the text on.
std::optional<CUnitRecord> Read(const QJsonObject& o, QString& error)
{
    CUnitRecord r;
    for (const char* key : {"tool", "terminal"})
        if (!Need(o, key, QJsonValue::Object, error))
            return std::nullopt;
    for (const char* key : {"station", "operator", "port", "device"})
        if (!Need(o, key, QJsonValue::String, error))
            return std::nullopt;
    // JSON has a single number type, which Qt reports as Double even for whole numbers such as a
    // baud rate.
    if (!Need(o, "entry_baud", QJsonValue::Double, error) || !Need(o, "steps", QJsonValue::Array, error))
        return std::nullopt;
    // Only the object itself was required. A name or version missing inside it reads as empty and
    // does not reject the record.
    const QJsonObject tool = o.value(QLatin1String("tool")).toObject();
    r.strTool = Bytes(tool.value(QLatin1String("name")));
    r.strToolVersion = Bytes(tool.value(QLatin1String("version")));
    r.strStation = Bytes(o.value(QLatin1String("station")));
    r.strOperator = Bytes(o.value(QLatin1String("operator")));
    r.strPort = Bytes(o.value(QLatin1String("port")));
    r.strDevice = Bytes(o.value(QLatin1String("device")));
    r.nEntryBaud = o.value(QLatin1String("entry_baud")).toInt();
    if (!ReadTime(o, "start", r.nStartWallMs, error) || !ReadTime(o, "end", r.nEndWallMs, error) ||
        !ReadOutcome(o, r.outcome, error))
        return std::nullopt;
    // These two are not checked because the writer omits them when empty; an absent key reads back
    // as the same empty string.
    r.strError = Bytes(o.value(QLatin1String("error")));
    r.strLabelSerial = Bytes(o.value(QLatin1String("label_serial")));
    // Presence is tested here rather than content, so an absent key leaves the optional unset
    // while an empty string sets it.
    if (o.contains(QLatin1String("expected_serial_number")))
        r.expectedSerial = Bytes(o.value(QLatin1String("expected_serial_number")));
    if (o.contains(QLatin1String("expected_revision")))
        r.expectedRevision = Bytes(o.value(QLatin1String("expected_revision")));
    const QJsonObject t = o.value(QLatin1String("terminal")).toObject();
    r.terminal.strVersion = Bytes(t.value(QLatin1String("version")));
    r.terminal.strSerial = Bytes(t.value(QLatin1String("serial_number")));
    r.terminal.strRevision = Bytes(t.value(QLatin1String("revision")));
    r.terminal.strSwVersion = Bytes(t.value(QLatin1String("sw_version")));
    r.terminal.strBanner = Bytes(t.value(QLatin1String("banner")));
    // One bad step rejects the whole record. An item that is not an object turns into an empty one
    // and fails at the check for "name".
    for (const QJsonValue& item : o.value(QLatin1String("steps")).toArray()) {
        const QJsonObject s = item.toObject();
        CUnitStep step;
        if (!Need(s, "name", QJsonValue::String, error) || !Need(s, "value", QJsonValue::String, error) ||
            !Need(s, "duration_ms", QJsonValue::Double, error) || !ReadOutcome(s, step.outcome, error) ||
            !ReadTime(s, "start", step.nStartWallMs, error))
            return std::nullopt;
        step.strName = Bytes(s.value(QLatin1String("name")));
        step.strValue = Bytes(s.value(QLatin1String("value")));
        if (s.contains(QLatin1String("expected")))
            step.expected = Bytes(s.value(QLatin1String("expected")));
        // Read as a 64-bit integer to match the width the writer used.
        step.nDurationMs = s.value(QLatin1String("duration_ms")).toInteger();
        step.strError = Bytes(s.value(QLatin1String("error")));
        step.strReply = Bytes(s.value(QLatin1String("reply")));
        r.steps.push_back(std::move(step));
    }
    return r;
}

}  // namespace

// QJsonObject keeps its keys sorted, so the order of the insert calls does not shape the output.
// The steps are in an array and do keep their order.
QByteArray UnitRecordToJson(const CUnitRecord& record)
{
    QJsonObject tool;
    tool.insert(QStringLiteral("name"), Text(record.strTool));
    tool.insert(QStringLiteral("version"), Text(record.strToolVersion));

    QJsonObject terminal;
    terminal.insert(QStringLiteral("version"), Text(record.terminal.strVersion));
    terminal.insert(QStringLiteral("serial_number"), Text(record.terminal.strSerial));
    terminal.insert(QStringLiteral("revision"), Text(record.terminal.strRevision));
    terminal.insert(QStringLiteral("sw_version"), Text(record.terminal.strSwVersion));
    terminal.insert(QStringLiteral("banner"), Text(record.terminal.strBanner));

    QJsonArray steps;
    for (const CUnitStep& step : record.steps)
        steps.append(StepObject(step));

    QJsonObject o;
    o.insert(QStringLiteral("tool"), tool);
    o.insert(QStringLiteral("station"), Text(record.strStation));
    o.insert(QStringLiteral("operator"), Text(record.strOperator));
    o.insert(QStringLiteral("port"), Text(record.strPort));
    o.insert(QStringLiteral("device"), Text(record.strDevice));
    o.insert(QStringLiteral("entry_baud"), record.nEntryBaud);
    o.insert(QStringLiteral("start"), IsoTimeText(record.nStartWallMs));
    o.insert(QStringLiteral("end"), IsoTimeText(record.nEndWallMs));
    o.insert(QStringLiteral("outcome"), QString::fromLatin1(UnitOutcomeName(record.outcome)));
    if (!record.strError.empty())
        o.insert(QStringLiteral("error"), Text(record.strError));
    // Omitted when empty, unlike the two expected values below, which are optionals and are
    // written whenever set.
    if (!record.strLabelSerial.empty())
        o.insert(QStringLiteral("label_serial"), Text(record.strLabelSerial));
    if (record.expectedSerial)
        o.insert(QStringLiteral("expected_serial_number"), Text(*record.expectedSerial));
    if (record.expectedRevision)
        o.insert(QStringLiteral("expected_revision"), Text(*record.expectedRevision));
    o.insert(QStringLiteral("terminal"), terminal);
    o.insert(QStringLiteral("steps"), steps);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// The error pointer may be null, and its target is left untouched on success. Input that is valid
// JSON but has an array at the top is refused as "not a JSON object".
std::optional<CUnitRecord> UnitRecordFromJson(const QByteArray& json, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    QString reason;
    std::optional<CUnitRecord> record;
    if (parseError.error != QJsonParseError::NoError)
        reason = parseError.errorString();
    else if (!doc.isObject())
        reason = QStringLiteral("not a JSON object");
    else
        record = Read(doc.object(), reason);
    // Each failing branch above has filled in the reason by now.
    if (!record && error)
        *error = reason;
    return record;
}
