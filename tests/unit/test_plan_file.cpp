// Test plans from JSON files: what a good one gives, and every fault named with its file.
#include "TestPlanFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes small JSON files into a temporary folder and checks what the plan loader makes of them. A
// good file must come back as a filled plan. A faulty one must give no plan and an error that
// starts with its path and fault. The last test goes through the DORVA4_PLAN environment variable
// instead, where a bad file still yields a plan object, but one that carries the error and has no
// steps. That variable belongs to the whole process, so the test clears it before and after use.
class PlanFile : public ::testing::Test {
protected:
    QString Write(const QString& name, const QByteArray& bytes)
    {
        // The file is closed, and so flushed, when the local QFile is destroyed on return; the
        // loader then reads complete content.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // GoogleTest builds a new fixture for each test, so every test gets its own empty folder,
    // which is removed with its files when the fixture is destroyed.
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(PlanFile, AGoodPlanGivesItsStepsExpectationsConfirmationsAndRequirements)
{
    // The digest checked below covers these exact bytes, including the line breaks, the indents
    // and the final newline. Any edit here, even to the spacing, needs a new expected digest.
    const QByteArray text = R"({"name": "DORVA4 end of line",
 "steps": ["version", "serial", "swver", "buz1", "led1", "ifm", "msr", "loop"],
 "expect": {"version": "DORVA4 V1.02", "revision": "REV2"},
 "confirm": true,
 "require": ["label", "operator"]}
)";
    QString error;
    const std::optional<CTestPlan> plan = LoadTestPlan(Write(QStringLiteral("eol.json"), text), error);
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(plan) << error.toStdString();
    EXPECT_EQ(plan->strName, "DORVA4 end of line");
    EXPECT_EQ(plan->steps,
              (std::vector<std::string>{"version", "serial", "swver", "buz1", "led1", "ifm", "msr", "loop"}));
    EXPECT_EQ(plan->expect.text.at("version"), "DORVA4 V1.02");
    EXPECT_EQ(plan->expect.revision, std::optional<std::string>("REV2"));
    // "serial" is absent from "expect", so it must stay unset even though the serial step itself
    // is in the plan.
    EXPECT_FALSE(plan->expect.serial);
    EXPECT_TRUE(plan->bConfirm);
    EXPECT_TRUE(plan->bRequireLabel);
    EXPECT_TRUE(plan->bRequireOperator);
    EXPECT_TRUE(plan->strLoadError.empty());
    // sha256sum of the file's bytes.
    EXPECT_EQ(plan->strDigest, "f16389f1798b67a69a52aecde8f52cfe960d4c357b35cd9b8bb1452ff3d87948");

    // The least a plan is: its steps ("all" each once); the name from the file, confirmations on.
    const std::optional<CTestPlan> least =
        LoadTestPlan(Write(QStringLiteral("quick check.json"), R"({"steps": ["all", "version"], "confirm": false})"),
                     error);
    ASSERT_TRUE(least) << error.toStdString();
    EXPECT_EQ(least->strName, "quick check");
    // "all" unfolds to one entry per element of kUnitSteps, and the "version" written after it
    // adds one more. A step that is listed again is kept, not merged.
    EXPECT_EQ(least->steps.size(), std::size(kUnitSteps) + 1);
    EXPECT_FALSE(least->bConfirm);
    // With no "confirm" key the flag is true; only the explicit false in the plan above turns it
    // off.
    EXPECT_TRUE(LoadTestPlan(Write(QStringLiteral("d.json"), R"({"steps": ["buz1"]})"), error)->bConfirm);
}

TEST_F(PlanFile, AFileThatIsNoPlanIsRefusedNamingTheFileAndTheFault)
{
    // Each fault is the beginning of the message after the path. Texts that stop at an open
    // bracket, such as "not JSON (", leave the detail behind it unchecked.
    const struct {
        const char* file;
        const char* text;   // nullptr: no such file
        const char* fault;
    } cases[] = {
        {"missing.json", nullptr, "cannot be read ("},
        {"empty.json", "", "not JSON ("},
        {"broken.json", R"({"steps": ["version",)", "not JSON ("},
        {"list.json", R"(["version"])", "not a JSON object"},
        {"key.json", R"({"steps": ["version"], "expekt": {}})", "unknown key \"expekt\"; the keys are name, steps, "
                                                                "expect, confirm, require"},
        {"step.json", R"({"steps": ["version", "buz9"]})", "unknown step \"buz9\" in \"steps\"; the steps are all, version,"},
        {"number.json", R"({"steps": [1]})", "\"steps\" holds something that is not a step name"},
        {"nosteps.json", R"({"name": "x"})", "\"steps\" must be a list of step names"},
        {"nothing.json", R"({"steps": []})", "\"steps\" must be a list of step names"},
        {"expectkey.json", R"({"steps": ["version"], "expect": {"model": "X"}})",
         "unknown key \"model\" in \"expect\"; the keys are version, swver, serial, revision"},
        {"expectstep.json", R"({"steps": ["version"], "expect": {"revision": "REV2"}})",
         "\"expect\": \"revision\" needs the step serial in \"steps\""},
        {"expecttext.json", R"({"steps": ["version"], "expect": {"version": 1}})", "\"expect\": \"version\" must be a text"},
        {"confirm.json", R"({"steps": ["buz1"], "confirm": "yes"})", "\"confirm\" must be true or false"},
        {"require.json", R"({"steps": ["buz1"], "require": ["badge"]})", "unknown requirement in \"require\""},
        {"name.json", R"({"name": " ", "steps": ["buz1"]})", "\"name\" must be a text that is not empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // For the nullptr row the path is only built and nothing is written, so the file really is
        // absent. The empty text still creates a file, of zero bytes, and must fail as bad JSON
        // rather than as unreadable.
        const QString path = c.text ? Write(QString::fromLatin1(c.file), c.text) : m_dir.filePath(QString::fromLatin1(c.file));
        QString error;
        EXPECT_FALSE(LoadTestPlan(path, error));
        // The message shows the path with the platform's own separators, backslashes on Windows,
        // so the expected prefix has to be converted in the same way.
        const std::string prefix = "plan " + QDir::toNativeSeparators(path).toStdString() + ": ";
        // With a start position of 0, rfind can match only at index 0, so a result of 0 means
        // "starts with" and anything else is npos.
        EXPECT_EQ(error.toStdString().rfind(prefix + c.fault, 0), 0u) << error.toStdString();
    }
    QString error;
    // A folder exists but cannot be read as a plan, and the error has to say so.
    EXPECT_FALSE(LoadTestPlan(m_dir.path(), error));
    EXPECT_NE(error.indexOf(QStringLiteral("cannot be read (a folder)")), -1) << error.toStdString();
}

TEST_F(PlanFile, TheWindowsPlanIsTheSettingsFileElseTheFullTestAndABadFileIsPassedByNoUnit)
{
    // A value inherited from the shell that runs the tests would otherwise replace the built-in
    // plan expected next.
    qunsetenv("DORVA4_PLAN");
    EXPECT_EQ(WindowPlanFromEnvironment().strName, "full test");
    const QString good = Write(QStringLiteral("good.json"), R"({"name": "short", "steps": ["version"]})");
    qputenv("DORVA4_PLAN", good.toLocal8Bit());
    EXPECT_EQ(WindowPlanFromEnvironment().strName, "short");
    const QString bad = Write(QStringLiteral("bad.json"), "{");
    qputenv("DORVA4_PLAN", bad.toLocal8Bit());
    // A broken file must not fall back to the full test. The plan is fetched while the variable is
    // still set, and the checks below work on that copy.
    const CTestPlan plan = WindowPlanFromEnvironment();
    qunsetenv("DORVA4_PLAN");
    const std::string shown = QDir::toNativeSeparators(bad).toStdString();
    EXPECT_EQ(plan.strLoadError.rfind("plan " + shown + ": not JSON", 0), 0u) << plan.strLoadError;
    // The file gave no usable name, so its path in native form stands in for it.
    EXPECT_EQ(plan.strName, shown);
    EXPECT_TRUE(plan.steps.empty());
}
