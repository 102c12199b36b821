#pragma once

#include <QString>

#include <string>

class QSqlDatabase;

inline constexpr const char* kSiteDbSetting = "DORVA4_DB";

// The site's shared database, as DORVA4_DB names it: a libpq connection string
// ("host=db.example dbname=units user=bench sslmode=require") or URI
// ("postgresql://bench@db.example/units?sslmode=require"). Every parameter the user
// gives reaches libpq; what the user leaves out gets bounds so that an absent or
// hung server never holds a caller for long: a connect timeout, TCP keepalives, a
// TCP user timeout and a statement timeout.
struct CSiteSetting {
    bool bSet = false;        // DORVA4_DB holds something
    std::string strError;     // it could not be read; never quotes it
    // What Qt's PostgreSQL driver takes: the parts it quotes itself, and the rest as
    // its connect options (key='value' ...).
    QString strHost, strDatabase, strUser, strPassword, strOptions;
    int nPort = -1;
    // How messages name it: "user@host:port/dbname", never with the password.
    std::string strName;
};

CSiteSetting ParseSiteSetting(const std::string& text);
CSiteSetting SiteSettingFromEnvironment();

// The one way text that names or quotes the site database leaves the program (to
// standard error, the log, a record, a window): the password, wherever it appears,
// as given or percent-encoded, becomes "***".
std::string RedactSite(const CSiteSetting& site, std::string text);

// Opens a connection named `name` on this thread (Qt's connections belong to the
// thread that made them). On failure returns false with a redacted reason; the
// connection is then removed again.
bool OpenSite(const CSiteSetting& site, const QString& name, std::string& error);
// Closes and forgets the connection named `name` (on the thread that opened it).
void CloseSite(const QString& name);
