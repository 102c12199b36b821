#pragma once

#include "UnitHistory.h"

#include <QSqlDatabase>
#include <QString>

// A serial number's history from an open database with the unit store's tables
// (SiteSchema.h): the bench's SQLite store or the site's PostgreSQL alike, one
// parameterised query. Units newest first (start_ms), each with its steps that are
// not PASS, SENT or SKIPPED in the order they ran. Texts are UTF-8. On failure
// strError says why and the list is empty.
CUnitHistory QueryUnitHistory(const QSqlDatabase& db, const QString& serial);
