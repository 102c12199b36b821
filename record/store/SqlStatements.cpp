#include "SiteSchema.h"

QStringList SqlStatements(const QString& script)
{
    QStringList statements;
    QString statement;
    QChar quote;   // the quote of the text or name being read; null outside one
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script[i];
        if (!quote.isNull()) {
            statement += c;
            if (c == quote)
                quote = QChar();   // a doubled quote closes and reopens: the same text
            continue;
        }
        if (c == u'-' && i + 1 < script.size() && script[i + 1] == u'-') {
            while (i < script.size() && script[i] != u'\n')
                ++i;
            statement += u'\n';
            continue;
        }
        if (c == u';') {
            if (!statement.trimmed().isEmpty())
                statements << statement.trimmed();
            statement.clear();
            continue;
        }
        if (c == u'\'' || c == u'"')
            quote = c;
        statement += c;
    }
    if (!statement.trimmed().isEmpty())
        statements << statement.trimmed();
    return statements;
}
