#pragma once

#include "UnitHistory.h"

#include <QSqlDatabase>
#include <QString>

// A unit's history from an open database with the unit store's tables
// (SiteSchema.h): the bench's SQLite store or the site's PostgreSQL alike, one
// parameterised query. `serial` is the serial number's bytes (or a scanned label's):
// the units whose identity (unit_key) they are. Units newest first (start_ms), each
// with its steps that are not PASS, SENT or SKIPPED in the order they ran. Texts are
// UTF-8. `pendingOnly`: only the units still in the bench's outbox. On failure
// strError says why and the list is empty.
CUnitHistory QueryUnitHistory(const QSqlDatabase& db, const std::string& serial, bool pendingOnly = false);
