#include "SiteDatabase.h"

#include "Libpq.h"
#include "PathText.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

// What a connection gets unless the user's string says otherwise: bounded waits.
// (Keepalives and the user timeout act on TCP only; a socket connection ignores them.)
const std::map<std::string, std::string> kBounds = {
    {"connect_timeout", "5"},          {"keepalives", "1"},        {"keepalives_idle", "5"},
    {"keepalives_interval", "2"},      {"keepalives_count", "3"},  {"tcp_user_timeout", "10000"},
    {"application_name", "DORVA4_Test"},
};
// The server ends a statement that runs longer (milliseconds).
constexpr const char* kStatementTimeout = "statement_timeout=10000";

QString Quoted(const std::string& value)
{
    QString text = QString::fromStdString(value);
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + text + u'\'';
}

}  // namespace

CSiteSetting ParseSiteSetting(const std::string& text)
{
    CSiteSetting site;
    if (text.empty())
        return site;
    site.bSet = true;
    const CLibpq* libpq = Libpq(site.strError);
    if (!libpq) {
        site.strError = std::string(kSiteDbSetting) + " is set, but " + site.strError;
        return site;
    }
    char* parseError = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
        libpq->pfnConninfoParse(text.c_str(), &parseError), libpq->pfnConninfoFree);
    if (!options) {
        // libpq's message may quote a piece of the string (a password with it).
        libpq->pfnFreemem(parseError);
        site.strError = std::string(kSiteDbSetting) +
                        " is not a connection string (key=value ...) or a postgresql:// URI that libpq can read";
        return site;
    }
    std::map<std::string, std::string> given;
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option)
        if (option->val)
            given[option->keyword] = option->val;

    std::string host, port;
    for (const auto& [key, value] : given) {
        if (key == "host")
            site.strHost = QString::fromStdString(host = value);
        else if (key == "dbname")
            site.strDatabase = QString::fromStdString(value);
        else if (key == "user")
            site.strUser = QString::fromStdString(value);
        else if (key == "options")
            continue;   // below, with the statement timeout
        else if (key == "password")
            site.strPassword = QString::fromStdString(value);
        else if (key == "port" && value.find_first_not_of("0123456789") == std::string::npos && !value.empty() &&
                 value.size() < 6)
            site.nPort = std::atoi((port = value).c_str());
        else {
            if (key == "port")
                port = value;   // one per host: "5432,5433"
            // Qt's driver turns every ';' of its connect options into a space.
            if (value.find(';') != std::string::npos) {
                site.strError = std::string(kSiteDbSetting) + ": the parameter " + key +
                                " holds a ';', which Qt's PostgreSQL driver cannot pass on";
                return site;
            }
            site.strOptions += QString::fromStdString(key) + u'=' + Quoted(value) + u' ';
        }
    }
    for (const auto& [key, value] : kBounds)
        if (!given.count(key))
            site.strOptions += QString::fromStdString(key) + u'=' + Quoted(value) + u' ';
    // The statement timeout rides on the server options, unless the user set one.
    const std::string serverOptions = given.count("options") ? given["options"] : std::string();
    if (serverOptions.find(';') != std::string::npos) {
        site.strError = std::string(kSiteDbSetting) +
                        ": the parameter options holds a ';', which Qt's PostgreSQL driver cannot pass on";
        return site;
    }
    if (serverOptions.find("statement_timeout") == std::string::npos) {
        std::string all = serverOptions.empty() ? std::string() : serverOptions + " ";
        all += std::string("-c ") + kStatementTimeout;
        site.strOptions += QStringLiteral("options=") + Quoted(all);
    } else {
        site.strOptions += QStringLiteral("options=") + Quoted(serverOptions);
    }
    site.strOptions = site.strOptions.trimmed();

    const std::string user = given.count("user") ? given["user"] : std::string();
    const std::string dbname = given.count("dbname") ? given["dbname"] : std::string();
    if (host.empty())
        host = given.count("hostaddr") ? given["hostaddr"] : std::string("localhost");
    site.strName = (user.empty() ? std::string() : user + "@") + host +
                   (port.empty() ? std::string() : ":" + port) + (dbname.empty() ? std::string() : "/" + dbname);
    site.strName = RedactSite(site, site.strName);
    return site;
}

CSiteSetting SiteSettingFromEnvironment()
{
    // As UTF-8 on every system: a password or a name in any script reaches the server whole.
    const std::optional<std::string> value = EnvironmentText(kSiteDbSetting);
    return ParseSiteSetting(value ? *value : "");
}

std::string RedactSite(const CSiteSetting& site, std::string text)
{
    if (site.strPassword.isEmpty())
        return text;
    const std::string plain = site.strPassword.toStdString();
    const std::string encoded = QUrl::toPercentEncoding(site.strPassword).toStdString();
    for (const std::string& secret : {plain, encoded}) {
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

bool OpenSite(const CSiteSetting& site, const QString& name, std::string& error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error = "Qt's PostgreSQL driver (QPSQL) is not installed";
        return false;
    }
    bool bOpen = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(site.strHost);
        db.setDatabaseName(site.strDatabase);
        db.setUserName(site.strUser);
        db.setPassword(site.strPassword);
        db.setPort(site.nPort);
        db.setConnectOptions(site.strOptions);
        bOpen = db.open();
        if (!bOpen)
            error = RedactSite(site, "the site database " + site.strName + " cannot be reached: " +
                                         db.lastError().databaseText().trimmed().toStdString());
    }
    if (!bOpen)
        QSqlDatabase::removeDatabase(name);
    return bOpen;
}

void CloseSite(const QString& name)
{
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
