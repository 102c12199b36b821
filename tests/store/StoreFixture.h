#pragma once

#include "UnitRecord.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

// A unit as the tests need one: its serial number, start (UTC), station, operator and
// steps ("name=OUTCOME:value|error"; value and error optional); the unit's outcome
// from its steps.
CUnitRecord TestUnit(const std::string& serial, const std::string& startUtc, const std::string& station,
                     const std::string& op, const std::vector<std::string>& steps, const std::string& id = {});

// A query's rows on any connection, each row's values joined by '|' (NULL as "").
QStringList QueryRows(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// A connection of the test's own to a database file, and a query's rows, each
// row's values joined by '|' (NULL as "").
class CTestReader {
public:
    explicit CTestReader(const std::filesystem::path& file);
    ~CTestReader();
    QSqlDatabase& Db() { return m_db; }
    QStringList Rows(const QString& sql, const QVariantList& values = {});

private:
    QString m_strName;
    QSqlDatabase m_db;
};
