/*
 * Converts a CUnitRecord to indented JSON and back. Writing builds the tool, terminal and step
 * objects first and then places them in one root object; reading parses the text, then checks and
 * copies field by field, giving up at the first problem with a reason. Most text takes one of two
 * routes, which must match on both sides: PutText with Bytes for what the terminal sent,
 * PutOwnText with OwnBytes for the tool's own strings. Keys are spelled out separately in each
 * direction, so a new or renamed key needs both edits.
 */
#include "UnitRecordJson.h"

#include "IsoTime.h"
#include "TerminalQText.h"
#include "TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A text field, and beside it ("<key>_hex") its bytes where the text cannot give
// them back (not UTF-8, or another encoding's text): nothing the terminal sent is lost.
void PutText(QJsonObject& o, const QString& key, const std::string& bytes)
{
    // The readable text is written in either case; the hex is an addition to it, never a
    // replacement.
    o.insert(key, TerminalQString(bytes));
    if (!TextKeepsBytes(bytes))
        o.insert(key + QStringLiteral("_hex"), QString::fromStdString(HexBytes(bytes)));
}

// A text of the tool's own (a name, a port, a reason) as the system gives it.
void PutOwnText(QJsonObject& o, const QString& key, const std::string& bytes)
{
    o.insert(key, SystemQString(bytes));
}

std::string OwnBytes(const QJsonObject& o, const char* key)
{
    // An absent key or a value that is not a string becomes an empty QString here, which is why
    // optional fields can be read without a check.
    return SystemBytes(o.value(QLatin1String(key)).toString());
}

// A terminal's text field's bytes: from its hex where there is one.
std::string Bytes(const QJsonObject& o, const char* key)
{
    const QJsonValue hex = o.value(QLatin1String(key) + QStringLiteral("_hex"));
    // The hex wins over the text. If it is absent, not a string, or does not decode, the text's
    // UTF-8 bytes are taken instead.
    if (hex.isString())
        if (std::optional<std::string> bytes = BytesFromHex(hex.toString().toStdString()))
            return *bytes;
    return o.value(QLatin1String(key)).toString().toStdString();
}

QJsonObject StepObject(const CUnitStep& step)
{
    QJsonObject o;
    PutOwnText(o, QStringLiteral("name"), step.strName);
    o.insert(QStringLiteral("outcome"), QString::fromLatin1(UnitOutcomeName(step.outcome)));
    PutText(o, QStringLiteral("value"), step.strValue);
    // Tested as an optional, not for emptiness: an expectation of "" is written and stays distinct
    // from no expectation.
    if (step.expected)
        PutOwnText(o, QStringLiteral("expected"), *step.expected);
    o.insert(QStringLiteral("start"), IsoTimeText(step.nStartWallMs));
    o.insert(QStringLiteral("duration_ms"), static_cast<qint64>(step.nDurationMs));
    if (!step.strError.empty())
        PutOwnText(o, QStringLiteral("error"), step.strError);
    PutText(o, QStringLiteral("reply"), step.strReply);
    return o;
}

// A required field of the right type, or the reason it is not.
bool Need(const QJsonObject& o, const char* key, QJsonValue::Type type, QString& error)
{
    // A missing key yields a value of type Undefined, so this one comparison catches both absence
    // and a wrong type. A JSON null is refused too.
    const QJsonValue value = o.value(QLatin1String(key));
    if (value.type() == type)
        return true;
    error = QStringLiteral("field \"%1\" is missing or of the wrong type").arg(QLatin1String(key));
    return false;
}

// Writes `ms` only on success. The type is checked first so that a number in place of the text
// gets the "wrong type" message, not the one about the time format.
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

bool ReadOutcome(const QJsonObject& o, EUnitOutcome& outcome, QString& error)
{
    if (!Need(o, "outcome", QJsonValue::String, error))
        return false;
    // The name must be one that UnitOutcomeFromName knows; any other is refused with the name
    // quoted, not mapped to a default.
    const std::optional<EUnitOutcome> parsed = UnitOutcomeFromName(o.value(QLatin1String("outcome")).toString().toStdString());
    if (!parsed) {
        error = QStringLiteral("unknown outcome \"%1\"").arg(o.value(QLatin1String("outcome")).toString());
        return false;
    }
    outcome = *parsed;
    return true;
}

std::optional<CUnitStep> ReadStep(const QJsonObject& s, QString& error)
{
    CUnitStep step;
    // The chain stops at the first failing check, so `error` names that field alone. "expected",
    // "error" and "reply" are left out on purpose: a step without them is still valid.
    if (!Need(s, "name", QJsonValue::String, error) || !Need(s, "value", QJsonValue::String, error) ||
        !Need(s, "duration_ms", QJsonValue::Double, error) || !ReadOutcome(s, step.outcome, error) ||
        !ReadTime(s, "start", step.nStartWallMs, error))
        return std::nullopt;
    step.strName = OwnBytes(s, "name");
    step.strValue = Bytes(s, "value");
    if (s.contains(QLatin1String("expected")))
        step.expected = OwnBytes(s, "expected");
    // Need only proved this is a number. toInteger gives 0 for one with a fraction, such as 52.5.
    step.nDurationMs = s.value(QLatin1String("duration_ms")).toInteger();
    step.strError = OwnBytes(s, "error");
    step.strReply = Bytes(s, "reply");
    return step;
}

// All or nothing: each failure returns nullopt, so a half-filled record never leaves this
// function. Required fields go through Need, ReadTime or ReadOutcome; the others are read
// leniently and come out empty when absent.
std::optional<CUnitRecord> Read(const QJsonObject& o, QString& error)
{
    CUnitRecord r;
    // These two must be objects before toObject() is used on them below, because toObject() turns
    // anything else into an empty object and the error would go unnoticed.
    for (const char* key : {"tool", "terminal"})
        if (!Need(o, key, QJsonValue::Object, error))
            return std::nullopt;
    for (const char* key : {"station", "operator", "port", "device"})
        if (!Need(o, key, QJsonValue::String, error))
            return std::nullopt;
    if (!Need(o, "entry_baud", QJsonValue::Double, error) || !Need(o, "steps", QJsonValue::Array, error))
        return std::nullopt;
    r.strId = o.value(QLatin1String("id")).toString().toStdString();   // none in older records
    const QJsonObject tool = o.value(QLatin1String("tool")).toObject();
    r.strTool = OwnBytes(tool, "name");
    r.strToolVersion = OwnBytes(tool, "version");
    r.strOrigin = OwnBytes(o, "origin");   // none in older records
    r.strStation = OwnBytes(o, "station");
    r.strOperator = OwnBytes(o, "operator");
    r.strPort = OwnBytes(o, "port");
    r.strPortGiven = OwnBytes(o, "port_given");
    r.strDevice = OwnBytes(o, "device");
    r.strSlot = OwnBytes(o, "slot");         // only a slot's units have them
    r.strFixture = OwnBytes(o, "fixture");
    r.nEntryBaud = o.value(QLatin1String("entry_baud")).toInt();
    if (!ReadTime(o, "start", r.nStartWallMs, error) || !ReadTime(o, "end", r.nEndWallMs, error) ||
        !ReadOutcome(o, r.outcome, error))
        return std::nullopt;
    r.strError = OwnBytes(o, "error");
    r.strLabelSerial = Bytes(o, "label_serial");
    r.strPlan = OwnBytes(o, "plan");   // none in older records
    r.strPlanDigest = o.value(QLatin1String("plan_digest")).toString().toStdString();
    // An absent "plan_steps" reads as an empty array, so the loop leaves planSteps empty.
    for (const QJsonValue& step : o.value(QLatin1String("plan_steps")).toArray())
        r.planSteps.push_back(SystemBytes(step.toString()));
    // contains() keeps the difference between no expectation and an empty one, matching how
    // UnitRecordToJson writes it.
    if (o.contains(QLatin1String("expected_serial_number")))
        r.expectedSerial = OwnBytes(o, "expected_serial_number");
    if (o.contains(QLatin1String("expected_revision")))
        r.expectedRevision = OwnBytes(o, "expected_revision");
    // The terminal object itself is required, but its fields are not checked one by one: an absent
    // one becomes an empty string.
    const QJsonObject t = o.value(QLatin1String("terminal")).toObject();
    r.terminal.strVersion = Bytes(t, "version");
    r.terminal.strSerial = Bytes(t, "serial_number");
    r.terminal.strRevision = Bytes(t, "revision");
    r.terminal.strSwVersion = Bytes(t, "sw_version");
    r.terminal.strBanner = Bytes(t, "banner");
    for (const QJsonValue& item : o.value(QLatin1String("steps")).toArray()) {
        // An entry that is not an object becomes an empty one here and fails in ReadStep. For
        // example, "steps": [5] gives: field "name" is missing or of the wrong type.
        std::optional<CUnitStep> step = ReadStep(item.toObject(), error);
        if (!step)
            return std::nullopt;
        r.steps.push_back(std::move(*step));
    }
    return r;
}

}  // namespace

QByteArray UnitRecordToJson(const CUnitRecord& record)
{
    QJsonObject tool;
    PutOwnText(tool, QStringLiteral("name"), record.strTool);
    PutOwnText(tool, QStringLiteral("version"), record.strToolVersion);

    QJsonObject terminal;
    PutText(terminal, QStringLiteral("version"), record.terminal.strVersion);
    PutText(terminal, QStringLiteral("serial_number"), record.terminal.strSerial);
    PutText(terminal, QStringLiteral("revision"), record.terminal.strRevision);
    PutText(terminal, QStringLiteral("sw_version"), record.terminal.strSwVersion);
    PutText(terminal, QStringLiteral("banner"), record.terminal.strBanner);

    QJsonArray steps;
    for (const CUnitStep& step : record.steps)
        steps.append(StepObject(step));

    // QJsonObject keeps its keys sorted, so the order of the inserts below does not decide the
    // order in the output.
    QJsonObject o;
    // Left out when empty, so an older record read in and written again does not gain an empty id.
    if (!record.strId.empty())
        o.insert(QStringLiteral("id"), QString::fromStdString(record.strId));
    o.insert(QStringLiteral("tool"), tool);
    if (!record.strOrigin.empty())
        PutOwnText(o, QStringLiteral("origin"), record.strOrigin);
    PutOwnText(o, QStringLiteral("station"), record.strStation);
    PutOwnText(o, QStringLiteral("operator"), record.strOperator);
    PutOwnText(o, QStringLiteral("port"), record.strPort);
    if (!record.strPortGiven.empty())
        PutOwnText(o, QStringLiteral("port_given"), record.strPortGiven);
    PutOwnText(o, QStringLiteral("device"), record.strDevice);
    // The fixture depends on the slot: without a slot name it is not written, even if it is set.
    if (!record.strSlot.empty()) {
        PutOwnText(o, QStringLiteral("slot"), record.strSlot);
        PutOwnText(o, QStringLiteral("fixture"), record.strFixture);
    }
    o.insert(QStringLiteral("entry_baud"), record.nEntryBaud);
    o.insert(QStringLiteral("start"), IsoTimeText(record.nStartWallMs));
    o.insert(QStringLiteral("end"), IsoTimeText(record.nEndWallMs));
    o.insert(QStringLiteral("outcome"), QString::fromLatin1(UnitOutcomeName(record.outcome)));
    if (!record.strError.empty())
        PutOwnText(o, QStringLiteral("error"), record.strError);
    if (!record.strLabelSerial.empty())
        PutText(o, QStringLiteral("label_serial"), record.strLabelSerial);
    // The digest and the steps are written only beneath a plan name. With a name, "plan_steps" is
    // present even when the list is empty, while the digest still needs a value of its own.
    if (!record.strPlan.empty()) {
        PutOwnText(o, QStringLiteral("plan"), record.strPlan);
        if (!record.strPlanDigest.empty())
            o.insert(QStringLiteral("plan_digest"), QString::fromStdString(record.strPlanDigest));
        QJsonArray planSteps;
        for (const std::string& step : record.planSteps)
            planSteps.append(SystemQString(step));
        o.insert(QStringLiteral("plan_steps"), planSteps);
    }
    if (record.expectedSerial)
        PutOwnText(o, QStringLiteral("expected_serial_number"), *record.expectedSerial);
    if (record.expectedRevision)
        PutOwnText(o, QStringLiteral("expected_revision"), *record.expectedRevision);
    o.insert(QStringLiteral("terminal"), terminal);
    o.insert(QStringLiteral("steps"), steps);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<CUnitRecord> UnitRecordFromJson(const QByteArray& json, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    QString reason;
    std::optional<CUnitRecord> record;
    // The parse error is looked at first: a failed parse leaves a null document, which would
    // otherwise be reported as "not a JSON object".
    if (parseError.error != QJsonParseError::NoError)
        reason = parseError.errorString();
    else if (!doc.isObject())
        reason = QStringLiteral("not a JSON object");
    else
        record = Read(doc.object(), reason);
    // The caller's string is touched only on failure, and passing no pointer is allowed.
    if (!record && error)
        *error = reason;
    return record;
}
