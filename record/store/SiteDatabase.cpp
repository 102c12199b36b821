#include "SiteDatabase.h"

#include "Libpq.h"
#include "PathText.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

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

// The connection string's parameters as libpq reads them; nullopt with the setting's error.
std::optional<std::map<std::string, std::string>> ConninfoParameters(const std::string& text, CSiteSetting& site)
{
    const CLibpq* libpq = Libpq(site.strError);
    if (!libpq) {
        site.strError = std::string(kSiteDbSetting) + " is set, but " + site.strError;
        return std::nullopt;
    }
    char* parseError = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
        libpq->pfnConninfoParse(text.c_str(), &parseError), libpq->pfnConninfoFree);
    if (!options) {
        // libpq's message may quote a piece of the string (a password with it).
        libpq->pfnFreemem(parseError);
        site.strError = std::string(kSiteDbSetting) +
                        " is not a connection string (key=value ...) or a postgresql:// URI that libpq can read";
        return std::nullopt;
    }
    std::map<std::string, std::string> given;
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option)
        if (option->val)
            given[option->keyword] = option->val;
    return given;
}

std::string SemicolonError(const std::string& key)
{
    return std::string(kSiteDbSetting) + ": the parameter " + key +
           " holds a ';', which Qt's PostgreSQL driver cannot pass on";
}

// The parameters Qt's driver takes as its own, the rest as its connect options;
// `port` is the port as given (one per host: "5432,5433"). False with the error.
bool TakeParameters(const std::map<std::string, std::string>& given, CSiteSetting& site, std::string& port)
{
    for (const auto& [key, value] : given) {
        if (key == "host")
            site.strHost = QString::fromStdString(value);
        else if (key == "dbname")
            site.strDatabase = QString::fromStdString(value);
        else if (key == "user")
            site.strUser = QString::fromStdString(value);
        else if (key == "options")
            continue;   // with the statement timeout
        else if (key == "password")
            site.strPassword = QString::fromStdString(value);
        else if (key == "port" && value.find_first_not_of("0123456789") == std::string::npos && !value.empty() &&
                 value.size() < 6)
            site.nPort = std::atoi((port = value).c_str());
        else {
            if (key == "port")
                port = value;
            // Qt's driver turns every ';' of its connect options into a space.
            if (value.find(';') != std::string::npos) {
                site.strError = SemicolonError(key);
                return false;
            }
            site.strOptions += QString::fromStdString(key) + u'=' + Quoted(value) + u' ';
        }
    }
    for (const auto& [key, value] : kBounds)
        if (!given.count(key))
            site.strOptions += QString::fromStdString(key) + u'=' + Quoted(value) + u' ';
    return true;
}

// The statement timeout rides on the server options, unless the user set one.
bool TakeServerOptions(const std::map<std::string, std::string>& given, CSiteSetting& site)
{
    const auto found = given.find("options");
    const std::string serverOptions = found != given.end() ? found->second : std::string();
    if (serverOptions.find(';') != std::string::npos) {
        site.strError = SemicolonError("options");
        return false;
    }
    std::string all = serverOptions;
    if (serverOptions.find("statement_timeout") == std::string::npos)
        all += (serverOptions.empty() ? "-c " : " -c ") + std::string(kStatementTimeout);
    site.strOptions = (site.strOptions + QStringLiteral("options=") + Quoted(all)).trimmed();
    return true;
}

// "user@host:port/dbname", as messages name the site.
std::string SiteName(const std::map<std::string, std::string>& given, const std::string& port)
{
    const auto value = [&given](const char* key) {
        const auto found = given.find(key);
        return found != given.end() ? found->second : std::string();
    };
    std::string host = value("host");
    if (host.empty())
        host = given.count("hostaddr") ? value("hostaddr") : std::string("localhost");
    const std::string user = value("user");
    const std::string dbname = value("dbname");
    return (user.empty() ? std::string() : user + "@") + host + (port.empty() ? std::string() : ":" + port) +
           (dbname.empty() ? std::string() : "/" + dbname);
}

}  // namespace

CSiteSetting ParseSiteSetting(const std::string& text)
{
    CSiteSetting site;
    if (text.empty())
        return site;
    site.bSet = true;
    const std::optional<std::map<std::string, std::string>> given = ConninfoParameters(text, site);
    std::string port;
    if (!given || !TakeParameters(*given, site, port) || !TakeServerOptions(*given, site))
        return site;
    site.strName = RedactSite(site, SiteName(*given, port));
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
