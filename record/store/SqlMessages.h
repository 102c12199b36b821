#pragma once

#include <QString>

// Qt's SQL drivers print their own lines on standard error ("QPSQLDriver::
// rollbackTransaction: Database not open", "Unable to free statement: ..."). The tool
// says each failure once, in a line of its own, so these are dropped; every other
// message goes on to the handler that was installed before.
void InstallSqlMessageFilter();
// Whether a message (its category and text) is one of the SQL drivers'.
bool IsSqlDriverMessage(const char* category, const QString& text);
