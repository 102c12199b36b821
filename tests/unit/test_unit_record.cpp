// The unit record: outcomes, the step table's rules, and both writers read back
// field by field (JSON through the reader, JUnit through Qt's XML reader).
#include "ControlIds.h"
#include "IsoTime.h"
#include "UnitJunit.h"
#include "UnitRecordJson.h"
#include "UnitSteps.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The last three digits, 123, are the milliseconds that the time test expects to see in the text.
// The samples below give their step times as offsets from this start.
constexpr long long kStart = 1'797'333'603'123;   // 2026-12-15, ms since 1970

// Holds one step each of Pass, Fail, Timeout, Error, Sent and Skipped, with ifm attempted twice,
// so that one record takes both writers through these cases. Tests below rely on the positions of
// the steps and on their times; a change here has to be followed there.
CUnitRecord SampleRecord()
{
    CUnitRecord r;
    r.strToolVersion = "1.0.0.1";
    r.strStation = "bench-3";
    r.strOperator = "kim";
    r.strPort = "COM1";
    r.strDevice = "/dev/ttyUSB0";
    r.nEntryBaud = 38400;
    r.nStartWallMs = kStart;
    r.nEndWallMs = kStart + 9876;
    // In order: version, serial number, revision, software version and banner.
    r.terminal = {"DORVA4 V1.02", "SN0001", "REV-A", "SW 2.10", "DORVA4 TEST MODE"};
    // Each row begins with name, outcome, shown value, expected value, start, duration in
    // milliseconds and error. The first step starts 2000 ms after the record, and JUnit reports
    // that gap as the entry case's 2.000 seconds.
    r.steps = {
        {"version", EUnitOutcome::Pass, "DORVA4 V1.02", std::nullopt, kStart + 2000, 52, "", ""},
        {"serial", EUnitOutcome::Fail, "SN0001 / REV-A", std::string("SN0002 / REV-A"), kStart + 2100, 51, "", ""},
        {"ifm", EUnitOutcome::Timeout, "Timeout", std::nullopt, kStart + 2200, 15010, "", ""},
        {"ifm", EUnitOutcome::Error, "", std::nullopt, kStart + 18000, 3, "the line failed", ""},
        {"buz1", EUnitOutcome::Sent, "", std::nullopt, kStart + 18010, 0, "", ""},
        {"led2", EUnitOutcome::Skipped, "", std::nullopt, kStart + 18020, 0, "not in test mode", ""},
    };
    r.steps[0].strReply = "DORVA4 V1.02";
    // The length is given because a plain C string would end at the first zero byte. It is 21: a
    // 16-byte field holding SN0001 and ten zeros, then the five bytes of REV-A.
    r.steps[1].strReply = std::string("SN0001\0\0\0\0\0\0\0\0\0\0REV-A", 21);
    // Gives Error: the second ifm attempt replaces the timed-out first one, and its Error outranks
    // the Fail of serial.
    r.outcome = OverallOutcome(r.steps);
    return r;
}

}  // namespace

TEST(UnitRecord, OverallOutcomeTakesTheWorstStep)
{
    // Names the steps x0, x1 and so on, each different. Under a shared name they would count as
    // retests of one step, and the last outcome would win instead of the worst.
    const auto steps = [](std::vector<EUnitOutcome> outcomes) {
        std::vector<CUnitStep> v;
        for (EUnitOutcome o : outcomes)
            v.push_back({"x" + std::to_string(v.size()), o, "", std::nullopt, 0, 0, "", ""});
        return v;
    };
    using O = EUnitOutcome;
    // With no steps there is nothing to fail, so the result is Pass. Whether steps are missing is
    // a matter for the plan, not for this rule.
    EXPECT_EQ(OverallOutcome({}), O::Pass);
    EXPECT_EQ(OverallOutcome(steps({O::Pass, O::Pass})), O::Pass);
    EXPECT_EQ(OverallOutcome(steps({O::Timeout, O::Pass})), O::Timeout);
    EXPECT_EQ(OverallOutcome(steps({O::Timeout, O::Fail})), O::Fail);
    EXPECT_EQ(OverallOutcome(steps({O::Fail, O::Error, O::Timeout})), O::Error);
    EXPECT_EQ(OverallOutcome(steps({O::Error, O::Aborted})), O::Aborted);
    // An output nobody confirmed and a step that sent nothing fail nothing.
    EXPECT_EQ(OverallOutcome(steps({O::Sent, O::Skipped, O::Pass})), O::Pass);
    EXPECT_EQ(OverallOutcome(steps({O::Sent, O::Timeout})), O::Timeout);
    // Each of these outcomes must come back from its own name, or a record written with it could
    // not be read again.
    for (O o : {O::Pass, O::Fail, O::Error, O::Timeout, O::Aborted, O::Sent, O::Skipped, O::Incomplete})
        EXPECT_EQ(UnitOutcomeFromName(UnitOutcomeName(o)), o);
    // Names are matched by exact case, and an unknown one gives no value, not a default outcome.
    EXPECT_EQ(UnitOutcomeFromName("pass"), std::nullopt);
}

TEST(UnitRecord, SerialFieldsAreTheReplysTwoSixteenByteFields)
{
    // Zero bytes inside a reply need an explicit length, such as 20 for a 16-byte field followed
    // by REV2. The serial number is cut at byte 16 or at its first zero, whichever comes first, so
    // a number that fills the field needs no terminator.
    const struct {
        std::string reply;
        const char* serial;
        const char* revision;
    } cases[] = {
        {std::string("SN0001\0\0\0\0\0\0\0\0\0\0REV-A\0", 22), "SN0001", "REV-A"},
        // The label's separator inside a field is part of that field.
        {std::string("AB / CD\0\0\0\0\0\0\0\0\0REV2", 20), "AB / CD", "REV2"},
        {"1234567890ABCDEFREV2", "1234567890ABCDEF", "REV2"},
        {"1234567890ABCDEF", "1234567890ABCDEF", ""},
        {std::string(), "", ""},
        {std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0REV2", 20), "", "REV2"},
        // Only 32 bytes are fields.
        {"0123456789abcdef0123456789ABCDEFtail", "0123456789abcdef", "0123456789ABCDEF"},
    };
    for (const auto& c : cases) {
        // Both outputs start with a text that no case expects. If SerialFields left one untouched,
        // for instance on the empty reply, the old x or y would show up.
        std::string serial = "x", revision = "y";
        SerialFields(c.reply, serial, revision);
        EXPECT_EQ(serial, c.serial) << c.reply;
        EXPECT_EQ(revision, c.revision) << c.reply;
    }
}

TEST(UnitSteps, TableNamesEveryTestButtonOnce)
{
    // Counts by button, so two steps sharing a button would leave fewer than 16 keys at the end.
    std::map<int, int> buttons;
    for (const CUnitStepInfo& step : kUnitSteps) {
        ++buttons[step.button];
        // Comparing addresses also proves that names are unique: with a name used twice, the
        // search would return the same entry for both, and one of them would not match. The button
        // lookup below is held to the same.
        EXPECT_EQ(FindUnitStep(step.name), &step);
        EXPECT_EQ(UnitStepOfButton(step.button), &step);
        // Cards tell the operator what to do; outputs and the loop ask what he saw.
        EXPECT_EQ(step.prompt != nullptr, step.kind != EUnitStepKind::Query) << step.name;
        // Queries and cards must have a label; outputs and the loop must have none.
        EXPECT_EQ(step.label != 0, step.kind == EUnitStepKind::Query || step.kind == EUnitStepKind::Card) << step.name;
    }
    EXPECT_EQ(buttons.size(), 16u);
    // A word that may look like a step is not one, and case matters. The buttons that enter test
    // mode or cancel a wait belong to no step either, so a lookup must be ready for a null result.
    EXPECT_EQ(FindUnitStep("all"), nullptr);
    EXPECT_EQ(FindUnitStep("VERSION"), nullptr);
    EXPECT_EQ(UnitStepOfButton(ctl::SetTestMode), nullptr);
    EXPECT_EQ(UnitStepOfButton(ctl::WaitCancel), nullptr);
}

TEST(UnitSteps, OutcomeRules)
{
    const CUnitStepInfo& version = *FindUnitStep("version");
    const CUnitStepInfo& serial = *FindUnitStep("serial");
    const CUnitStepInfo& ifm = *FindUnitStep("ifm");
    const CUnitStepInfo& msr = *FindUnitStep("msr");
    const CUnitStepInfo& led = *FindUnitStep("led1");
    const CUnitStepInfo& loop = *FindUnitStep("loop");
    // Four bytes of SN01, twelve zeros to fill the first field, then REV2: 20 bytes. The variant
    // below has sixteen zeros in front, a reply with a revision but no serial number.
    const std::string sn = std::string("SN01\0\0\0\0\0\0\0\0\0\0\0\0REV2", 20);
    const std::string noSerial = std::string(16, '\0') + "REV2";
    // With no checks at all, a step is judged by its reply alone. The sets below each add one kind
    // of expectation: a text, a label, or the serial number and revision fields.
    CUnitChecks none;
    CUnitChecks want;
    want.text["version"] = "V1";
    CUnitChecks label;
    label.label = "SN01";
    CUnitChecks otherLabel;
    otherLabel.label = "SN02";
    CUnitChecks serialOnly;
    serialOnly.serial = "SN01";
    serialOnly.revision = "REV3";   // the serial number matches, the revision does not
    CUnitChecks fields;
    fields.serial = "SN01";
    fields.revision = "REV2";
    // Steps and checks are held by reference, so the sets above must stay alive as long as the
    // table.
    const struct {
        const CUnitStepInfo& step;
        // The shown value and the raw reply are separate because they can disagree. An empty value
        // with the reply \0V1 is a Fail, since something did arrive; an empty value with an empty
        // reply is a Timeout.
        std::string value, reply;
        // Without sent the step is Skipped. A fault on a step that was sent gives Error even when
        // the value looks good, as in the msr row with GOOD.
        bool sent, fault;
        const CUnitChecks& checks;
        EUnitOutcome outcome;
        // The reason is compared in full, because it ends up in records and on screen. For a
        // failed card it comes from the raw reply, not from the shown FAIL: the 13 bytes of a
        // space, FAIL E07, a line end and two zeros give FAIL E07 with the edges trimmed.
        const char* why;
    } cases[] = {
        {version, "V1", "V1", true, false, none, EUnitOutcome::Pass, ""},
        {version, "V1", "V1", true, false, want, EUnitOutcome::Pass, ""},
        {version, "V2", "V2", true, false, want, EUnitOutcome::Fail, "expected \"V1\""},
        {version, "", "", true, false, want, EUnitOutcome::Timeout, "no reply"},
        {version, "", std::string("\0V1", 3), true, false, none, EUnitOutcome::Fail, "the reply shows no text"},
        {version, "V1", "V1", true, true, none, EUnitOutcome::Error, "the line failed"},
        {version, "", "", false, false, none, EUnitOutcome::Skipped, "not in test mode"},
        // The serial number passes only when its field holds one.
        {serial, "SN01 / REV2", sn, true, false, none, EUnitOutcome::Pass, ""},
        {serial, " / ", "", true, false, none, EUnitOutcome::Timeout, "no reply"},
        {serial, " / REV2", noSerial, true, false, none, EUnitOutcome::Fail, "the reply holds no serial number"},
        {serial, "SN01 / REV2", sn, true, false, label, EUnitOutcome::Pass, ""},
        {serial, "SN01 / REV2", sn, true, false, otherLabel, EUnitOutcome::Fail,
         "serial number \"SN01\" is not the label's \"SN02\""},
        {serial, "SN01 / REV2", sn, true, false, fields, EUnitOutcome::Pass, ""},
        {serial, "SN01 / REV2", sn, true, false, serialOnly, EUnitOutcome::Fail,
         "expected revision \"REV3\", read \"REV2\""},
        {ifm, "GOOD", "GOOD", true, false, none, EUnitOutcome::Pass, ""},
        {ifm, "FAIL", "FAIL E21", true, false, none, EUnitOutcome::Fail, "FAIL E21"},
        {ifm, "FAIL", std::string(" FAIL E07\r\n\0\0", 13), true, false, none, EUnitOutcome::Fail, "FAIL E07"},
        {ifm, "Timeout", "", true, false, none, EUnitOutcome::Timeout, ""},
        {ifm, "Wait IC Card...", "", true, false, none, EUnitOutcome::Error, "test mode ended before the card's verdict"},
        {msr, "", "", true, false, none, EUnitOutcome::Error, "test mode ended before the card's verdict"},
        {msr, "GOOD", "GOOD", true, true, none, EUnitOutcome::Error, "the line failed"},
        {led, "", "", true, false, none, EUnitOutcome::Sent, ""},
        {led, "", "", false, false, none, EUnitOutcome::Skipped, "not in test mode"},
        {led, "", "", true, true, none, EUnitOutcome::Error, "the line failed"},
        {loop, "", "", true, false, none, EUnitOutcome::Sent, ""},
    };
    for (const auto& c : cases) {
        // The braces hold what JudgeStep needs to know about one finished step: shown value, raw
        // reply, whether a request went out, and whether the line failed.
        const CUnitVerdict v = JudgeStep(c.step, {c.value, c.reply, c.sent, c.fault}, c.checks);
        EXPECT_EQ(v.outcome, c.outcome) << c.step.name << " '" << c.value << "' sent " << c.sent << " fault " << c.fault;
        EXPECT_EQ(v.strWhy, c.why) << c.step.name << " '" << c.value << "'";
    }
}

TEST(UnitRecordJson, TimesCarryMillisecondsAndTheirOffset)
{
    const QString text = IsoTimeText(kStart);
    // The date, hour and offset depend on the time zone of the machine, so only their form is
    // checked. The milliseconds are the same in any zone and are matched exactly.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123[+-]\d\d:\d\d$)"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    // Formatting and parsing must return the same millisecond; the offset in the text makes this
    // hold in any time zone.
    EXPECT_EQ(ParseIsoTime(text), kStart);
    EXPECT_EQ(ParseIsoTime(QStringLiteral("2026-12-15T11:40:03.123")), std::nullopt);   // no offset
    // The same instant written with two offsets: 12:40 at one hour ahead is 11:40 at zero.
    EXPECT_EQ(ParseIsoTime(QStringLiteral("2026-12-15T11:40:03.123Z")),
              ParseIsoTime(QStringLiteral("2026-12-15T12:40:03.123+01:00")));
    EXPECT_EQ(ParseIsoTime(QStringLiteral("yesterday")), std::nullopt);
}

TEST(UnitRecordJson, ReadsBackFieldByField)
{
    const CUnitRecord r = SampleRecord();
    const QByteArray json = UnitRecordToJson(r);
    QString error;
    const std::optional<CUnitRecord> back = UnitRecordFromJson(json, &error);
    // Stops here if nothing was read, with the reader's own message, because everything below
    // dereferences the result.
    ASSERT_TRUE(back) << error.toStdString();
    // SampleRecord does not set the tool name, so this value comes from the code under test.
    EXPECT_EQ(back->strTool, "DORVA4_Test");
    EXPECT_EQ(back->strToolVersion, "1.0.0.1");
    EXPECT_EQ(back->strStation, "bench-3");
    EXPECT_EQ(back->strOperator, "kim");
    EXPECT_EQ(back->strPort, "COM1");
    EXPECT_EQ(back->strDevice, "/dev/ttyUSB0");
    EXPECT_EQ(back->nEntryBaud, 38400);
    EXPECT_EQ(back->nStartWallMs, r.nStartWallMs);
    EXPECT_EQ(back->nEndWallMs, r.nEndWallMs);
    EXPECT_EQ(back->outcome, EUnitOutcome::Error);
    EXPECT_EQ(back->strError, "");
    EXPECT_EQ(back->terminal.strVersion, "DORVA4 V1.02");
    EXPECT_EQ(back->terminal.strSerial, "SN0001");
    EXPECT_EQ(back->terminal.strRevision, "REV-A");
    EXPECT_EQ(back->terminal.strSwVersion, "SW 2.10");
    EXPECT_EQ(back->terminal.strBanner, "DORVA4 TEST MODE");
    // Must hold before the loop, which uses the index of one list for both.
    ASSERT_EQ(back->steps.size(), r.steps.size());
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back->steps[i].strName, r.steps[i].strName);
        EXPECT_EQ(back->steps[i].outcome, r.steps[i].outcome);
        EXPECT_EQ(back->steps[i].strValue, r.steps[i].strValue);
        EXPECT_EQ(back->steps[i].expected, r.steps[i].expected);
        EXPECT_EQ(back->steps[i].nStartWallMs, r.steps[i].nStartWallMs);
        EXPECT_EQ(back->steps[i].nDurationMs, r.steps[i].nDurationMs);
        EXPECT_EQ(back->steps[i].strError, r.steps[i].strError);
        // The reply of serial contains ten zero bytes. Its comparison fails if either the writer
        // or the reader treats it as a C string.
        EXPECT_EQ(back->steps[i].strReply, r.steps[i].strReply);
    }
    // Keys left out of the JSON read back as an empty label and as no expected serial number, the
    // same values the record had before.
    EXPECT_EQ(back->strLabelSerial, "");
    EXPECT_EQ(back->expectedSerial, std::nullopt);
    // Optional keys appear only when they say something.
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_FALSE(o.contains(QStringLiteral("error")));
    // The first step passed with no error and no expected value, so neither key may appear in it.
    const QJsonObject first = o.value(QStringLiteral("steps")).toArray().at(0).toObject();
    EXPECT_FALSE(first.contains(QStringLiteral("error")));
    EXPECT_FALSE(first.contains(QStringLiteral("expected")));
    EXPECT_FALSE(o.contains(QStringLiteral("label_serial")));
    EXPECT_FALSE(o.contains(QStringLiteral("expected_serial_number")));
}

TEST(UnitRecordJson, TheScannedLabelAndTheExpectedFieldsReadBack)
{
    CUnitRecord r = SampleRecord();
    r.strLabelSerial = "SN0001";
    r.expectedSerial = "SN0001";
    r.expectedRevision = "";   // expected empty is not the same as not expected
    const QByteArray json = UnitRecordToJson(r);
    const std::optional<CUnitRecord> back = UnitRecordFromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->strLabelSerial, "SN0001");
    EXPECT_EQ(back->expectedSerial, std::optional<std::string>("SN0001"));
    // An expected empty revision comes back as a present but empty value. Read as nullopt, it
    // would mean that no revision was checked.
    EXPECT_EQ(back->expectedRevision, std::optional<std::string>(""));
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(o.value(QStringLiteral("label_serial")).toString(), QStringLiteral("SN0001"));
    const QJsonArray steps = o.value(QStringLiteral("steps")).toArray();
    // Steps 4 and 5 are buz1 and led2 of SampleRecord. The names in the JSON are checked as text,
    // since reading the record back would not notice a name changed in writer and reader together.
    EXPECT_EQ(steps.at(4).toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("SENT"));
    EXPECT_EQ(steps.at(5).toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("SKIPPED"));
    EXPECT_EQ(steps.at(5).toObject().value(QStringLiteral("error")).toString(), QStringLiteral("not in test mode"));
}

TEST(UnitRecordJson, AwkwardTextsSurvive)
{
    CUnitRecord r = SampleRecord();
    r.strError = "quote \" backslash \\ newline \n tab \t";
    // Control characters below 0x20 may not stand unescaped in a JSON string, so the writer has to
    // escape them. The space after \x1f ends the escape; an e directly behind it would be taken as
    // another hex digit.
    r.terminal.strVersion = "ctl \x01\x1f end";
    // Looks like markup and JSON at once, and must still be written as plain text inside the
    // string.
    r.steps[0].strValue = "</steps>{\"x\":1}";
    const std::optional<CUnitRecord> back = UnitRecordFromJson(UnitRecordToJson(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->strError, r.strError);
    EXPECT_EQ(back->terminal.strVersion, r.terminal.strVersion);
    EXPECT_EQ(back->steps[0].strValue, r.steps[0].strValue);
}

TEST(UnitRecordJson, RejectsWhatIsNoRecord)
{
    // The first four are no JSON object or an empty one. The two long ones have the same keys and
    // one bad value each: an outcome that does not exist, then a start time without seconds and
    // offset.
    const char* const bad[] = {
        "", "[]", "{}", "not json",
        R"({"tool":{},"terminal":{},"station":"","operator":"","port":"","device":"","entry_baud":1,"steps":[],)"
        R"("start":"2026-12-15T11:40:03.123+00:00","end":"2026-12-15T11:40:03.123+00:00","outcome":"GREAT"})",
        R"({"tool":{},"terminal":{},"station":"","operator":"","port":"","device":"","entry_baud":1,"steps":[],)"
        R"("start":"2026-12-15 11:40","end":"2026-12-15T11:40:03.123+00:00","outcome":"PASS"})",
    };
    for (const char* text : bad) {
        // Declared anew for each text, so that a message left from an earlier case cannot hide one
        // that is missing.
        QString error;
        EXPECT_FALSE(UnitRecordFromJson(QByteArray(text), &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

namespace {

// What a reader of the JUnit file sees of one test case. A case without a failure or error element
// keeps child empty.
struct CJunitCase {
    std::map<QString, QString> attributes;
    QString child;   // "failure", "error", "skipped" or empty
    QString childType, childMessage, childText;
    // Optional so that a case with no skipped element differs from one whose element has an empty
    // message.
    std::optional<QString> skipped;   // its message
    QString out;                      // system-out
};
struct CJunit {
    // One map for the root's attributes, one for the suite's and one for the name and value pairs
    // of the properties. A second suite in the same text would overwrite the first.
    std::map<QString, QString> suites, suite, properties;
    std::vector<CJunitCase> cases;
};

// Copies names and values into strings of their own, so that they stay valid when the reader moves
// on.
std::map<QString, QString> Attributes(const QXmlStreamReader& xml)
{
    std::map<QString, QString> out;
    for (const QXmlStreamAttribute& a : xml.attributes())
        out[a.name().toString()] = a.value().toString();
    return out;
}

// Walks the document once and acts on start elements. Children of a test case are stored in the
// last case pushed, so they have to follow their testcase element, as nesting in XML ensures.
CJunit ParseJunit(const QByteArray& text)
{
    CJunit j;
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == u"testsuites")
            j.suites = Attributes(xml);
        else if (name == u"testsuite")
            j.suite = Attributes(xml);
        else if (name == u"property")
            j.properties[Attributes(xml)[QStringLiteral("name")]] = Attributes(xml)[QStringLiteral("value")];
        else if (name == u"testcase")
            j.cases.push_back({Attributes(xml), {}, {}, {}, {}, std::nullopt, {}});
        else if (name == u"skipped")
            j.cases.back().skipped = Attributes(xml)[QStringLiteral("message")];
        else if (name == u"system-out")
            j.cases.back().out = xml.readElementText();
        else if (name == u"failure" || name == u"error") {
            CJunitCase& c = j.cases.back();
            c.child = name;
            // Type and message are read before the text: readElementText moves the reader on to
            // the end element, where the attributes are no longer available.
            c.childType = Attributes(xml)[QStringLiteral("type")];
            c.childMessage = Attributes(xml)[QStringLiteral("message")];
            c.childText = xml.readElementText();
        }
    }
    // The loop also ends on malformed XML, so the error is checked here. It is an EXPECT because
    // an ASSERT cannot be used in a function that returns a value; the cases read so far are still
    // returned.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return j;
}

}  // namespace

// Lists the steps that ran, in order and with repeats. Passed to the writer as the planned steps,
// it describes a run in which nothing was left out.
std::vector<std::string> StepNames(const CUnitRecord& record)
{
    std::vector<std::string> names;
    for (const CUnitStep& step : record.steps)
        names.push_back(step.strName);
    return names;
}

// The lookup throws if a case has no name attribute, which fails the test at that point.
std::vector<QString> CaseNames(const CJunit& j)
{
    std::vector<QString> names;
    for (const CJunitCase& c : j.cases)
        names.push_back(c.attributes.at(QStringLiteral("name")));
    return names;
}

TEST(UnitJunit, OneCasePerStepWithItsFailureOrError)
{
    const CUnitRecord record = SampleRecord();
    // The planned list is the list of steps that ran, so no case is added for a step not reached.
    // The one skipped case comes from led2 itself.
    const CJunit j = ParseJunit(UnitRecordToJunit(record, StepNames(record)));
    EXPECT_EQ(j.suites.at(QStringLiteral("name")), QStringLiteral("DORVA4_Test"));
    // Each unit run a suite of its own: the unit and its start, to the second.
    const QString suite = j.suite.at(QStringLiteral("name"));
    // The suite name has the start to the second, without milliseconds or offset. The timestamp
    // attribute has both, which is why it can be parsed back to kStart further down.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^SN0001 \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(suite).hasMatch())
        << suite.toStdString();
    // Six steps and the entry case, which the writer puts in front.
    EXPECT_EQ(j.suite.at(QStringLiteral("tests")), QStringLiteral("7"));
    // The failed serial and the timed-out first ifm. Time-outs count as failures and not as
    // errors; the one error is the second ifm, where the line failed. Unlike the overall outcome,
    // these counts include attempts that were repeated later.
    EXPECT_EQ(j.suite.at(QStringLiteral("failures")), QStringLiteral("2"));
    EXPECT_EQ(j.suite.at(QStringLiteral("errors")), QStringLiteral("1"));
    EXPECT_EQ(j.suite.at(QStringLiteral("skipped")), QStringLiteral("1"));
    EXPECT_EQ(j.suites.at(QStringLiteral("skipped")), QStringLiteral("1"));
    // The whole record lasts 9876 ms, written in seconds with three decimals. It is taken from the
    // record's start and end, not summed over the steps, whose sample times add up to more.
    EXPECT_EQ(j.suite.at(QStringLiteral("time")), QStringLiteral("9.876"));
    EXPECT_EQ(j.suite.at(QStringLiteral("hostname")), QSysInfo::machineHostName());
    EXPECT_EQ(ParseIsoTime(j.suite.at(QStringLiteral("timestamp"))), kStart);
    EXPECT_EQ(j.properties.at(QStringLiteral("station")), QStringLiteral("bench-3"));
    EXPECT_EQ(j.properties.at(QStringLiteral("operator")), QStringLiteral("kim"));
    EXPECT_EQ(j.properties.at(QStringLiteral("revision")), QStringLiteral("REV-A"));
    EXPECT_EQ(j.properties.at(QStringLiteral("outcome")), QStringLiteral("ERROR"));
    EXPECT_EQ(j.properties.at(QStringLiteral("entry_baud")), QStringLiteral("38400"));

    // The loop below indexes want by the number of cases, so a different count must stop the test
    // before it reads past the table.
    ASSERT_EQ(j.cases.size(), 7u);
    // One row per case in file order. A step repeated under the same name gets a number, as in ifm
    // (2), so each case name stays unique within the suite. Times are milliseconds turned into
    // seconds: 52 becomes 0.052 and 15010 becomes 15.010.
    const struct {
        const char* name;
        const char* time;
        const char* child;
        const char* type;
        // A mismatch names both the expected and the shown value, while a time-out without a
        // reason of its own reads as no reply.
        const char* message;
        const char* text;
        // Value and reply each get a line when there is something to show, so a step with neither
        // has no output at all.
        const char* out;
        const char* skipped;   // its message, or nullptr when it ran
    } want[] = {
        {"entry", "2.000", "", "", "", "", "reply: DORVA4 TEST MODE\n", nullptr},
        {"version", "0.052", "", "", "", "", "value: DORVA4 V1.02\nreply: DORVA4 V1.02\n", nullptr},
        {"serial", "0.051", "failure", "FAIL", "expected \"SN0002 / REV-A\", shown \"SN0001 / REV-A\"", "SN0001 / REV-A",
         "value: SN0001 / REV-A\n"
         // The reply's zero bytes are UTF-8, so no hex; XML cannot hold them, so they show.
         "reply: SN0001\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00REV-A\n",
         nullptr},
        {"ifm", "15.010", "failure", "TIMEOUT", "no reply", "Timeout", "value: Timeout\n", nullptr},
        {"ifm (2)", "0.003", "error", "ERROR", "the line failed", "the line failed", "", nullptr},
        {"buz1", "0.000", "", "", "", "", "", nullptr},   // SENT: a test case that passes
        {"led2", "0.000", "", "", "", "", "", "not in test mode"},
    };
    for (std::size_t i = 0; i < j.cases.size(); ++i) {
        const CJunitCase& c = j.cases[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(c.attributes.at(QStringLiteral("name")), QString::fromUtf8(want[i].name));
        // The class name contains the suite name, and with it the unit and its start, so equal
        // step names from different runs stay apart.
        EXPECT_EQ(c.attributes.at(QStringLiteral("classname")), QStringLiteral("DORVA4_Test.") + suite);
        EXPECT_EQ(c.attributes.at(QStringLiteral("time")), QString::fromUtf8(want[i].time));
        EXPECT_EQ(c.child, QString::fromUtf8(want[i].child));
        EXPECT_EQ(c.childType, QString::fromUtf8(want[i].type));
        EXPECT_EQ(c.childMessage, QString::fromUtf8(want[i].message));
        EXPECT_EQ(c.childText, QString::fromUtf8(want[i].text));
        EXPECT_EQ(c.out.toStdString(), std::string(want[i].out));
        // A null in the table means that the case must have no skipped element at all, not merely
        // an empty message.
        if (want[i].skipped)
            EXPECT_EQ(c.skipped, QString::fromUtf8(want[i].skipped));
        else
            EXPECT_FALSE(c.skipped);
    }

    // A retest of the same unit is another suite.
    CUnitRecord retest = record;
    // A whole minute later, because the suite name shows seconds; a shift of a few milliseconds
    // could leave the name unchanged.
    retest.nStartWallMs += 60'000;
    EXPECT_NE(ParseJunit(UnitRecordToJunit(retest, StepNames(retest))).suite.at(QStringLiteral("name")), suite);
}

// A run stopped by SIGTERM in its card wait, read back as a CI server reads it: the
// aborted step names the signal, the steps that never ran are skipped, and the run
// lists the same cases as a whole run of the same steps.
TEST(UnitJunit, AnAbortedRunReadsBackWithItsSkippedSteps)
{
    // The second ifm is deliberate: it never runs here, yet it must be listed under the same
    // numbered name as in a complete run.
    const std::vector<std::string> planned = {"version", "ifm", "buz1", "ifm"};
    CUnitRecord r = SampleRecord();
    // Two of the four planned steps were reached. The writer has to find the other two by
    // comparing these with the planned list.
    r.steps = {
        {"version", EUnitOutcome::Pass, "DORVA4 V1.02", std::nullopt, kStart + 2000, 52, "", ""},
        {"ifm", EUnitOutcome::Aborted, "Timeout", std::nullopt, kStart + 2100, 4000, "interrupted (SIGTERM)", ""},
    };
    r.outcome = EUnitOutcome::Aborted;
    r.strError = "interrupted (SIGTERM)";
    const QByteArray xml = UnitRecordToJunit(r, planned);
    const CJunit j = ParseJunit(xml);
    // Entry plus the four planned steps: two of them ran and two are added as skipped. An aborted
    // step counts as an error, so there are no failures.
    EXPECT_EQ(j.suite.at(QStringLiteral("tests")), QStringLiteral("5"));
    EXPECT_EQ(j.suite.at(QStringLiteral("errors")), QStringLiteral("1"));
    EXPECT_EQ(j.suite.at(QStringLiteral("failures")), QStringLiteral("0"));
    EXPECT_EQ(j.suite.at(QStringLiteral("skipped")), QStringLiteral("2"));
    EXPECT_EQ(j.suites.at(QStringLiteral("skipped")), QStringLiteral("2"));
    ASSERT_EQ(j.cases.size(), 5u);
    // Index 0 is entry, 1 is version and 2 is the interrupted ifm. Indexes 3 and 4, checked below,
    // are buz1 and the second ifm.
    const CJunitCase& aborted = j.cases[2];
    EXPECT_EQ(aborted.child, QStringLiteral("error"));
    EXPECT_EQ(aborted.childType, QStringLiteral("ABORTED"));
    EXPECT_EQ(aborted.childMessage, QStringLiteral("interrupted (SIGTERM)"));
    EXPECT_EQ(aborted.out, QStringLiteral("value: Timeout\n"));
    for (std::size_t i : {std::size_t{3}, std::size_t{4}}) {
        // Asserted before the message is dereferenced. The message gives the unit's outcome as the
        // reason, and the child stays empty because a skipped case is neither a failure nor an
        // error.
        ASSERT_TRUE(j.cases[i].skipped) << i;
        EXPECT_EQ(*j.cases[i].skipped, QStringLiteral("not run: the unit ended ABORTED"));
        EXPECT_EQ(j.cases[i].child, QString());
    }

    CUnitRecord whole = SampleRecord();
    // Four copies of the passed version step, renamed one by one from the plan, make a complete
    // run without repeating the step fields.
    whole.steps = {r.steps[0], r.steps[0], r.steps[0], r.steps[0]};
    for (std::size_t i = 0; i < planned.size(); ++i)
        whole.steps[i].strName = planned[i];
    whole.outcome = EUnitOutcome::Pass;
    const std::vector<QString> names = {QStringLiteral("entry"), QStringLiteral("version"), QStringLiteral("ifm"),
                                        QStringLiteral("buz1"), QStringLiteral("ifm (2)")};
    // The names are compared in order, for the aborted and for the complete run alike, so a server
    // can match the cases of one with those of the other.
    EXPECT_EQ(CaseNames(j), names);
    EXPECT_EQ(CaseNames(ParseJunit(UnitRecordToJunit(whole, planned))), names);

    // And a schema-free check that the file is well-formed XML, by another parser.
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // The skip ends the test here. The checks above have already run by then, so only the second
    // parser's opinion is lost where the tool is absent.
    if (xmllint.isEmpty())
        GTEST_SKIP() << "xmllint is not installed";
    QProcess lint;
    // The dash makes xmllint read standard input, and --noout keeps it from printing the document,
    // so the exit code carries the answer.
    lint.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("-")});
    ASSERT_TRUE(lint.waitForStarted());
    lint.write(xml);
    // Marks the end of the input. Without it xmllint would wait for more, and the test would run
    // into the 30-second limit below.
    lint.closeWriteChannel();
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

TEST(UnitJunit, AUnitThatNeverStartedIsAnEntryErrorWithItsStepsSkipped)
{
    // Has no steps and no terminal data, like a unit whose port could not be opened. With neither
    // a serial number nor a label to go by, the suite is named after the port.
    CUnitRecord r;
    r.strPort = "COM9";
    r.outcome = EUnitOutcome::Error;
    r.strError = "Cannot open the serial port COM9.\n\nCOM9 is not connected to any device on this computer.";
    // Both planned steps are passed in although the record has none, so they appear as skipped
    // cases and the count matches a normal run.
    const CJunit j = ParseJunit(UnitRecordToJunit(r, {"version", "buz1"}));
    EXPECT_TRUE(j.suite.at(QStringLiteral("name")).startsWith(QStringLiteral("COM9 ")));
    EXPECT_EQ(j.suite.at(QStringLiteral("errors")), QStringLiteral("1"));
    EXPECT_EQ(j.suite.at(QStringLiteral("skipped")), QStringLiteral("2"));
    ASSERT_EQ(j.cases.size(), 3u);
    EXPECT_EQ(j.cases[0].attributes.at(QStringLiteral("name")), QStringLiteral("entry"));
    // The record has no entry step, so the writer takes the entry case's error from the record's
    // own outcome and error text.
    EXPECT_EQ(j.cases[0].child, QStringLiteral("error"));
    // One line in the message, the whole text in the element.
    EXPECT_EQ(j.cases[0].childMessage, QStringLiteral("Cannot open the serial port COM9. …"));
    EXPECT_EQ(j.cases[0].childText.toStdString(), r.strError);
    EXPECT_TRUE(j.cases[1].skipped);
    EXPECT_TRUE(j.cases[2].skipped);
}
