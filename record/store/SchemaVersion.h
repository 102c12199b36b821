#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>
#include <string>

// The versions of a database's unit tables (table schema_version): the bench's store
// and the site's database alike. Changes are additive, so a program writes tables of
// a newer version as long as that version lets it (oldest_writer); older tables are
// upgraded in place.
struct CSchemaState {
    int nVersion = 0;        // 0: no tables yet
    int nOldestWriter = 1;   // the oldest program version that may write them
};

// Reads the state; nullopt with the reason when the database does not answer.
std::optional<CSchemaState> ReadSchemaState(const QSqlDatabase& db, std::string& error);
// Whether this program may write tables in that state.
bool MayWrite(const CSchemaState& state);
// Why it may not ("schema version 7, which programs of version 5 and later write;
// this one writes version 2").
std::string WhyNotWritable(const CSchemaState& state);

// Inside the caller's transaction: the tables from version `from` to this program's
// (SiteSchema.h), adding the columns, indexes and values each version brought. False
// with the reason.
bool UpgradeSchema(QSqlDatabase& db, int from, std::string& error);

// The unit's identity (column unit_key): its serial number's bytes in hex, else its
// scanned label's, else its own id: an attempt with neither is a unit of its own.
QString UnitKey(const std::string& serial, const std::string& label, const std::string& id);
