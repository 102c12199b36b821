/*
 * Reads a test plan from a JSON file and refuses the whole file at the first thing it does not
 * understand. LoadTestPlan checks size and syntax, ReadPlan checks the keys and hands each part to
 * its reader, and the readers fill the plan or give a reason, to which LoadTestPlan adds the
 * file's name. Steps must be read before expectations, which are checked against them.
 * WindowPlanFromEnvironment turns a failed load into a plan that carries the error.
 */
#include "TestPlanFile.h"

#include "TerminalQText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// Bigger than any plan: a wrong file named by mistake is not read whole.
constexpr qint64 kMaxPlanBytes = 1 << 20;
// A new key must be listed here as well as read in ReadPlan, or files that use it are refused.
const char* const kKeys[] = {"name", "steps", "expect", "confirm", "require"};
const char* const kRequirements[] = {"label", "operator"};

// Taking the array by reference keeps its length, so the loop covers a list of whatever size
// without a separate count.
template <std::size_t N>
bool Known(const char* const (&names)[N], const QString& name)
{
    for (const char* known : names)
        if (name == QLatin1String(known))
            return true;
    return false;
}

template <std::size_t N>
QString List(const char* const (&names)[N])
{
    QStringList list;
    for (const char* name : names)
        list << QString::fromLatin1(name);
    return list.join(QStringLiteral(", "));
}

QString StepNames()
{
    return QStringLiteral("all, ") + QString::fromLatin1(UnitStepNames());
}

QString ExpectNames()
{
    return QString::fromLatin1(UnitExpectNames());
}

// Each reader fills its part of the plan, or says what is wrong (without the file's name).
bool ReadSteps(const QJsonValue& value, CTestPlan& plan, QString& error)
{
    // A missing "steps" arrives as an undefined value, which is no array, and so gets this message
    // too.
    if (!value.isArray() || value.toArray().isEmpty()) {
        error = QStringLiteral("\"steps\" must be a list of step names (%1)").arg(StepNames());
        return false;
    }
    for (const QJsonValue& item : value.toArray()) {
        // Gives an empty text for an item that is not a string; such an item reaches the last
        // branch, where isString() picks the message.
        const QString name = item.toString();
        if (name == u"all") {
            // "all" expands where it stands and nothing removes repeats: ["all", "version"] plans
            // the version step twice.
            for (const CUnitStepInfo& step : kUnitSteps)
                plan.steps.emplace_back(step.name);
        } else if (const CUnitStepInfo* step = item.isString() ? FindUnitStep(name.toStdString()) : nullptr) {
            plan.steps.emplace_back(step->name);
        } else {
            error = item.isString() ? QStringLiteral("unknown step \"%1\" in \"steps\"; the steps are %2").arg(name, StepNames())
                                    : QStringLiteral("\"steps\" holds something that is not a step name");
            return false;
        }
    }
    return true;
}

bool ReadExpect(const QJsonValue& value, CTestPlan& plan, QString& error)
{
    if (!value.isObject()) {
        error = QStringLiteral("\"expect\" must be an object of texts (%1)").arg(ExpectNames());
        return false;
    }
    const QJsonObject expect = value.toObject();
    for (auto it = expect.begin(); it != expect.end(); ++it) {
        const std::string what = it.key().toStdString();
        const CUnitExpectOf of = FindUnitExpect(what);
        // A null step is how the lookup says that it does not know the key.
        if (!of.step) {
            error = QStringLiteral("unknown key \"%1\" in \"expect\"; the keys are %2").arg(it.key(), ExpectNames());
            return false;
        }
        if (!it.value().isString()) {
            error = QStringLiteral("\"expect\": \"%1\" must be a text").arg(it.key());
            return false;
        }
        // As --expect: each needs the step that reads it.
        if (!plan.Plans(of.step->name)) {
            error = QStringLiteral("\"expect\": \"%1\" needs the step %2 in \"steps\"")
                        .arg(it.key(), QString::fromLatin1(of.step->name));
            return false;
        }
        // Reached only by a known key with a text value whose step is planned.
        plan.expect.Expect(of.check, what, SystemBytes(it.value().toString()));
    }
    return true;
}

bool ReadRequire(const QJsonValue& value, CTestPlan& plan, QString& error)
{
    if (!value.isArray()) {
        error = QStringLiteral("\"require\" must be a list (%1)").arg(List(kRequirements));
        return false;
    }
    for (const QJsonValue& item : value.toArray()) {
        // An item that is not a string reads as empty, matches no requirement and is refused here.
        // The flags are only ever switched on, so a name given twice does no harm.
        if (!Known(kRequirements, item.toString())) {
            error = QStringLiteral("unknown requirement in \"require\"; it knows %1").arg(List(kRequirements));
            return false;
        }
        (item.toString() == u"label" ? plan.bRequireLabel : plan.bRequireOperator) = true;
    }
    return true;
}

bool ReadPlan(const QJsonObject& o, const QString& file, CTestPlan& plan, QString& error)
{
    // Without this check a misspelled "require" would be passed over, and the plan would load with
    // its demand for a label or an operator missing.
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!Known(kKeys, it.key())) {
            error = QStringLiteral("unknown key \"%1\"; the keys are %2").arg(it.key(), List(kKeys));
            return false;
        }
    // An absent name is undefined and allowed; one that is present but blank, or not a text, is an
    // error and does not fall back to the file's name.
    const QJsonValue name = o.value(QLatin1String("name"));
    if (!name.isUndefined() && (!name.isString() || name.toString().trimmed().isEmpty())) {
        error = QStringLiteral("\"name\" must be a text that is not empty");
        return false;
    }
    // Without a name, "plans/board.v2.json" is called "board.v2": completeBaseName cuts at the
    // last dot only.
    plan.strName = SystemBytes(name.isString() ? name.toString().trimmed() : QFileInfo(file).completeBaseName());
    // Has to come before ReadExpect, which asks plan.Plans() whether the step for each expectation
    // is there.
    if (!ReadSteps(o.value(QLatin1String("steps")), plan, error))
        return false;
    if (o.contains(QLatin1String("expect")) && !ReadExpect(o.value(QLatin1String("expect")), plan, error))
        return false;
    const QJsonValue confirm = o.value(QLatin1String("confirm"));
    if (!confirm.isUndefined() && !confirm.isBool()) {
        error = QStringLiteral("\"confirm\" must be true or false");
        return false;
    }
    // The argument is the value for an absent key, so a plan asks for confirmation unless it says
    // false.
    plan.bConfirm = confirm.toBool(true);
    return !o.contains(QLatin1String("require")) || ReadRequire(o.value(QLatin1String("require")), plan, error);
}

}  // namespace

std::optional<CTestPlan> LoadTestPlan(const QString& file, QString& error)
{
    // Starts each message of this function, so the readers need not know which file they read.
    const QString shown = QStringLiteral("plan ") + QDir::toNativeSeparators(file) + QStringLiteral(": ");
    QFile in(file);
    if (QFileInfo(file).isDir() || !in.open(QIODevice::ReadOnly)) {
        error = shown + QStringLiteral("cannot be read (%1)")
                            .arg(QFileInfo(file).isDir() ? QStringLiteral("a folder") : in.errorString());
        return std::nullopt;
    }
    // Asks for one byte more than the limit: 1048577 bytes received show that the file is too
    // large, while a file of exactly 1048576 still passes.
    const QByteArray bytes = in.read(kMaxPlanBytes + 1);
    if (bytes.size() > kMaxPlanBytes) {
        error = shown + QStringLiteral("is larger than a plan can be (1 MiB)");
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        error = shown + (parse.error != QJsonParseError::NoError
                             ? QStringLiteral("not JSON (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset)
                             : QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    // Filled step by step, so after a failure it may hold half a plan. It is returned only when
    // ReadPlan succeeds.
    CTestPlan plan;
    QString why;
    if (!ReadPlan(doc.object(), file, plan, why)) {
        error = shown + why;
        return std::nullopt;
    }
    // Taken over the bytes as read, not the parsed values, so a change of spacing alone gives
    // another digest.
    plan.strDigest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    return plan;
}

CTestPlan WindowPlanFromEnvironment()
{
    const QString file = qEnvironmentVariable("DORVA4_PLAN");
    if (file.isEmpty())
        return FullTestPlan();
    QString error;
    if (std::optional<CTestPlan> plan = LoadTestPlan(file, error))
        return *plan;
    // A plan that was named but cannot be loaded is not replaced by the full test: units would
    // then be judged by rules nobody chose.
    return UnloadedPlan(SystemBytes(QDir::toNativeSeparators(file)), SystemBytes(error));
}
