/*
 * Builds unit records from short step texts and reads database rows back as strings, so that a
 * test can state its input and its expected rows as literals. TestUnit touches no database: a test
 * hands its record to a store, then looks at the file through a CTestReader, whose separate
 * connection sees what was committed. Rows passes its query on to QueryRows, so both give the same
 * row format.
 */
#include "StoreFixture.h"

#include "IsoTime.h"
#include "UnitId.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <gtest/gtest.h>

CUnitRecord TestUnit(const std::string& serial, const std::string& startUtc, const std::string& station,
                     const std::string& op, const std::vector<std::string>& steps, const std::string& id)
{
    CUnitRecord unit;
    unit.strId = id.empty() ? NewUnitId() : id;
    unit.strToolVersion = "1.0.0.1";
    unit.strStation = station;
    unit.strOperator = op;
    unit.strPort = "COM1";
    unit.strDevice = "/dev/ttyUSB0";
    unit.nEntryBaud = 38400;
    unit.nStartWallMs = *ParseIsoTime(QString::fromStdString(startUtc + ".000+00:00"));
    unit.nEndWallMs = unit.nStartWallMs + 30000;
    unit.terminal.strSerial = serial;
    unit.terminal.strRevision = "REV2";
    unit.terminal.strVersion = "DORVA4 V1.02";
    long long at = unit.nStartWallMs + 2000;
    for (const std::string& given : steps) {
        CUnitStep step;
        // The error is cut off first, so an '=' or ':' inside it cannot split the name or the
        // value: "ifm=FAIL:FAIL|FAIL E07" gives ifm, FAIL, the value FAIL and the error FAIL E07.
        const std::size_t bar = given.find('|');
        const std::string text = given.substr(0, bar);
        if (bar != std::string::npos)
            step.strError = given.substr(bar + 1);
        const std::size_t equals = text.find('='), colon = text.find(':');
        step.strName = text.substr(0, equals);
        // In "ifm=FAIL:FAIL" the '=' is at 3 and the ':' at 8, so 8 - 3 - 1 = 4 characters are
        // read; without a colon, npos takes the rest.
        step.outcome = *UnitOutcomeFromName(text.substr(equals + 1, colon == std::string::npos ? colon : colon - equals - 1));
        step.strValue = colon == std::string::npos ? std::string() : text.substr(colon + 1);
        step.strReply = step.strValue;
        step.nStartWallMs = at;
        step.nDurationMs = 50;
        at += 1000;
        unit.steps.push_back(step);
    }
    unit.outcome = OverallOutcome(unit.steps);
    return unit;
}

CTestReader::CTestReader(const std::filesystem::path& file)
{
    static int count = 0;
    // Qt replaces a connection when its name is added again, so each reader takes a new number.
    m_strName = QStringLiteral("test-reader-%1").arg(++count);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strName);
    m_db.setDatabaseName(QString::fromStdString(file.string()));
    EXPECT_TRUE(m_db.open()) << m_db.lastError().text().toStdString();
}

CTestReader::~CTestReader()
{
    m_db.close();
    // Qt wants no handle left on a connection when it is removed, so the member lets go first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_strName);
}

QStringList CTestReader::Rows(const QString& sql, const QVariantList& values)
{
    return QueryRows(m_db, sql, values);
}

QStringList QueryRows(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QStringList rows;
    QSqlQuery query(db);
    EXPECT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString() << "\n" << sql.toStdString();
    for (const QVariant& value : values)
        query.addBindValue(value);
    EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString() << "\n" << sql.toStdString();
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < query.record().count(); ++i)
            row << query.value(i).toString();
        rows << row.join(u'|');
    }
    return rows;
}
