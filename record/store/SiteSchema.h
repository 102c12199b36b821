#pragma once

#include <QString>
#include <QStringList>

// The unit store's tables, package/site-schema.sql as it was at build time: one
// text for the bench's SQLite store and the site's PostgreSQL database.
const char* SiteSchemaText();
// Where the package installs that file ("/usr/share/dorva4-test/site-schema.sql"), for
// messages that tell an administrator what to run; empty where nothing installs it.
QString SiteSchemaInstalledPath();
// The version of the tables that text makes (its row of table schema_version), and
// the oldest program version that may still write them (SchemaVersion.h): version 1
// programs wrote no unit_key, which the yield queries group by.
inline constexpr int kSiteSchemaVersion = 3;
inline constexpr int kSiteSchemaOldestWriter = 2;

// A script's statements, one each, without their comments and closing ';': for
// drivers that run one statement at a time. Quoted text and names may hold ';' and "--".
QStringList SqlStatements(const QString& script);
