/*
 * Puts a filter in front of Qt's message handler that drops the SQL drivers' lines and hands the
 * rest to the handler it replaced.
 */
#include "SqlMessages.h"

#include <QtGlobal>

#include <atomic>
#include <cstring>

namespace {

std::atomic<QtMessageHandler> g_previous{nullptr};

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (IsSqlDriverMessage(context.category, text))
        return;
    if (const QtMessageHandler previous = g_previous.load())
        previous(type, context, text);
}

}  // namespace

bool IsSqlDriverMessage(const char* category, const QString& text)
{
    // Compares six characters, so subcategories such as "qt.sql.x" match too; a null category is
    // judged by its text alone.
    if (category && std::strncmp(category, "qt.sql", 6) == 0)
        return true;
    // Qt 6.4's drivers use the default category; their lines start with the class.
    static const char* const kPrefixes[] = {"QPSQL", "QSQLITE", "QSQLite", "QSqlQuery::", "QSqlDatabase",
                                            "QSqlResult", "Unable to free statement", "Unable to create query"};
    for (const char* prefix : kPrefixes)
        if (text.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

void InstallSqlMessageFilter()
{
    static std::atomic<bool> installed{false};
    // A second installation would get Filter back as its own predecessor, and forwarding would
    // then recurse without end.
    if (installed.exchange(true))
        return;
    g_previous = qInstallMessageHandler(Filter);
}
