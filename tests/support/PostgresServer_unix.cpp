/*
 * Runs a throwaway PostgreSQL cluster for tests by driving the installed initdb, postgres,
 * pg_isready and psql programs as child processes. The constructor makes the folder, picks the
 * port, runs initdb and writes the access rules; Start refuses to work unless all of that
 * succeeded, then launches the server and polls it until it answers. Stop, Kill, Hang and Resume
 * act by signals on the process held in m_pServer, which is null while there is none. A failing
 * step leaves its text in m_strError, and a later success does not clear it.
 */
#include "PostgresServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#ifndef DORVA4_PG_BIN
// Has to be a string literal: Bin() joins it with "/" at compile time.
#define DORVA4_PG_BIN "/usr/lib/postgresql/15/bin"
#endif

namespace {

// The user the server runs as: `nobody` when the tests run as root, else ourselves.
struct CServerUser {
    // uid and gid count only while this is true; their default 0 would mean root.
    bool bSwitch = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

CServerUser ServerUser()
{
    CServerUser user;
    if (::geteuid() != 0)
        return user;
    // Without a `nobody` entry bSwitch stays false; as root, initdb then refuses to run and the
    // cluster is not made.
    if (const passwd* pw = ::getpwnam("nobody")) {
        user.bSwitch = true;
        user.uid = pw->pw_uid;
        user.gid = pw->pw_gid;
    }
    return user;
}

// Drops to the server's user in the child, before exec (async-signal-safe calls only);
// with bOwnGroup the child leads a session of its own, away from the terminal's Ctrl+C.
void PrepareChild(QProcess& process, const CServerUser& user, bool bOwnGroup)
{
    // The modifier runs at the later start(), after this function has returned, so it captures its
    // values by copy.
    process.setChildProcessModifier([user, bOwnGroup]() {
        if (bOwnGroup)
            ::setsid();
        if (user.bSwitch) {
            // The user goes last, because changing groups needs the root rights that setuid gives
            // up. If a step fails the child exits instead of running the program as root.
            if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
                ::_exit(127);
        }
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // libpq reads these variables, so the tester's own settings could otherwise point the programs
    // elsewhere.
    for (const char* name : {"PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGPASSFILE", "PGDATABASE", "PGSERVICE"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
}

// Binds to port 0, which lets the kernel choose a free port, and reads the choice back with
// getsockname. Returns 0 when a socket call fails.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The server's own processes: the postmaster and its children (each backend leads a
// session of its own, so a process group does not reach them).
std::vector<pid_t> ServerProcesses(pid_t postmaster)
{
    std::vector<pid_t> pids{postmaster};
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool bNumber = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&bNumber));
        if (!bNumber)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open; it is skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name may itself hold spaces or brackets, so the split starts behind the last one.
        // From "812 (postgres) S 790 ..." the fields are "S", "790" and so on, and fields[1] is
        // the parent's pid.
        const qsizetype close = text.lastIndexOf(')');   // after the command's name
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == postmaster)
            pids.push_back(pid);
    }
    return pids;
}

// The list is complete before the first signal goes out: once the postmaster is killed its
// children get another parent and could not be found through it.
void SignalServer(pid_t postmaster, int signal)
{
    // The postmaster first: it forks no new backend meanwhile.
    for (const pid_t pid : ServerProcesses(postmaster))
        ::kill(pid, signal);
}

}  // namespace

CPostgresServer::CPostgresServer()
    : m_dir(QDir::tempPath() + QStringLiteral("/dorva4-pg-XXXXXX"))
{
    if (!m_dir.isValid()) {
        m_strError = QStringLiteral("no temporary folder");
        return;
    }
    const CServerUser user = ServerUser();
    // The temporary folder is open to its owner only, so initdb running as `nobody` could not
    // create the data directory in it.
    if (user.bSwitch && ::chown(QFile::encodeName(m_dir.path()).constData(), user.uid, user.gid) != 0) {
        m_strError = QStringLiteral("cannot hand the folder to nobody");
        return;
    }
    m_strData = m_dir.filePath(QStringLiteral("data"));
    // Chosen once for the object's life, so connection strings stay valid over a restart.
    m_nPort = FreeLoopbackPort();
    if (!RunAsServerUser(Bin("initdb"), {QStringLiteral("--no-sync"), QStringLiteral("-A"), QStringLiteral("trust"),
                                         QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"),
                                         QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("-D"),
                                         m_strData}))
        return;
    // The superuser without a password (the tests' own checks); every other role with one.
    QFile hba(m_strData + QStringLiteral("/pg_hba.conf"));
    // Truncating the file initdb wrote, rather than replacing it, keeps its owner, so the server's
    // user can still read it.
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_strError = QStringLiteral("cannot write pg_hba.conf");
        return;
    }
    // The first matching line decides, so the `postgres` lines must stand before those for `all`.
    hba.write("local all postgres trust\n"
              "host all postgres 127.0.0.1/32 trust\n"
              "local all all scram-sha-256\n"
              "host all all 127.0.0.1/32 scram-sha-256\n");
    hba.close();
    m_bInitialised = true;
}

CPostgresServer::~CPostgresServer()
{
    // The server has to be gone before m_dir's destructor removes the folder it writes to.
    Kill();
}

QString CPostgresServer::Bin(const char* program) const
{
    return QStringLiteral(DORVA4_PG_BIN "/") + QString::fromLatin1(program);
}

bool CPostgresServer::RunAsServerUser(const QString& program, const QStringList& args)
{
    QProcess process;
    PrepareChild(process, ServerUser(), false);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // The wait also fails when the program could not be started. The exit code means something
    // only after a normal exit, hence the order of the checks.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_strError = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool CPostgresServer::Start()
{
    if (!m_bInitialised)
        return false;
    // A server stopped by Hang still counts as running, so Start does not wake it.
    if (IsRunning())
        return true;
    m_pServer = std::make_unique<QProcess>();
    PrepareChild(*m_pServer, ServerUser(), true);
    // Append lets both streams share one file without overwriting each other, and keeps the log of
    // earlier runs.
    m_pServer->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_pServer->setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    // Even with fsync off, committed data outlives a Kill, since the kernel keeps what was
    // written; only a crash of the machine could lose it.
    m_pServer->start(Bin("postgres"),
                     {QStringLiteral("-D"), m_strData, QStringLiteral("-p"), QString::number(m_nPort),
                      QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                      QStringLiteral("unix_socket_directories=") + m_dir.path(), QStringLiteral("-c"),
                      QStringLiteral("fsync=off"), QStringLiteral("-c"), QStringLiteral("full_page_writes=off"),
                      QStringLiteral("-c"), QStringLiteral("max_connections=40"), QStringLiteral("-c"),
                      QStringLiteral("shared_buffers=16MB")});
    if (!m_pServer->waitForStarted(10000)) {
        m_strError = QStringLiteral("postgres did not start");
        m_pServer.reset();
        return false;
    }
    // waitForStarted only tells that the program was launched; connections are accepted some time
    // later, so pg_isready is asked until it exits with 0.
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (m_pServer->state() != QProcess::Running) {
            QFile log(m_dir.filePath(QStringLiteral("server.log")));
            log.open(QIODevice::ReadOnly);
            m_strError = QStringLiteral("postgres ended: ") + QString::fromLocal8Bit(log.readAll().right(2000));
            m_pServer.reset();
            return false;
        }
        QProcess ready;
        // A host that is a folder path makes libpq use the Unix socket there.
        ready.start(Bin("pg_isready"), {QStringLiteral("-q"), QStringLiteral("-h"), m_dir.path(),
                                         QStringLiteral("-p"), QString::number(m_nPort)});
        if (ready.waitForFinished(10000) && ready.exitCode() == 0)
            return true;
        QThread::msleep(50);
    }
    m_strError = QStringLiteral("postgres did not accept connections within a minute");
    return false;
}

bool CPostgresServer::IsRunning() const
{
    return m_pServer && m_pServer->state() == QProcess::Running;
}

void CPostgresServer::Stop()
{
    if (!IsRunning())
        return;
    // SIGCONT goes first because a postmaster stopped by Hang would not act on SIGINT.
    const pid_t pid = static_cast<pid_t>(m_pServer->processId());
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGINT);   // fast shutdown: backends end, the data stays consistent
    if (!m_pServer->waitForFinished(60000))
        Kill();
    m_pServer.reset();
}

void CPostgresServer::Kill()
{
    if (!m_pServer)
        return;
    if (m_pServer->state() != QProcess::NotRunning) {
        // SIGKILL also ends stopped processes, so Kill works on a hung server without Resume.
        SignalServer(static_cast<pid_t>(m_pServer->processId()), SIGKILL);
        m_pServer->waitForFinished(30000);
    }
    m_pServer.reset();
}

void CPostgresServer::Hang()
{
    if (IsRunning())
        SignalServer(static_cast<pid_t>(m_pServer->processId()), SIGSTOP);
}

void CPostgresServer::Resume()
{
    if (IsRunning())
        SignalServer(static_cast<pid_t>(m_pServer->processId()), SIGCONT);
}

QString CPostgresServer::TcpConnInfo(const QString& user) const
{
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=%2").arg(m_nPort).arg(user);
}

QString CPostgresServer::SocketConnInfo(const QString& user) const
{
    // The port is needed here too, as it is part of the socket file's name.
    return QStringLiteral("host=%1 port=%2 dbname=postgres user=%3").arg(m_dir.path()).arg(m_nPort).arg(user);
}

QString CPostgresServer::Psql(const QString& sql, bool* pOk)
{
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PGHOST, PGPORT, PGUSER and PGDATABASE may stay: the -h, -p, -U and -d arguments override
    // them.
    for (const char* name : {"PGPASSWORD", "PGPASSFILE", "PGSERVICE", "PGOPTIONS"})
        env.remove(QString::fromLatin1(name));
    psql.setProcessEnvironment(env);
    // Without ON_ERROR_STOP psql would exit with 0 after a failed statement; -X keeps the tester's
    // psqlrc out.
    psql.start(Bin("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                             m_dir.path(), QStringLiteral("-p"), QString::number(m_nPort), QStringLiteral("-U"),
                             QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres"),
                             QStringLiteral("-f"), QStringLiteral("-")});
    psql.write(sql.toUtf8());
    // psql reads its script from stdin and ends at end of file; left open, it would wait until the
    // timeout.
    psql.closeWriteChannel();
    const bool bOk = psql.waitForFinished(60000) && psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0;
    if (!bOk)
        m_strError = QStringLiteral("psql failed: ") + QString::fromUtf8(psql.readAllStandardError());
    if (pOk)
        *pOk = bOk;
    QString out = QString::fromUtf8(psql.readAllStandardOutput());
    // Only the final line end goes, so inner rows stay on lines of their own. Rows printed before
    // a failure are returned too.
    if (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

bool CPostgresServer::CreateRole(const QString& name, const QString& password)
{
    QString quoted = password;
    // Doubling the quote keeps it inside the SQL literal: it's becomes it''s.
    quoted.replace(u'\'', QStringLiteral("''"));
    bool bOk = false;
    // Both values go in with one arg() call, so a "%2" within the name is not taken for a
    // placeholder.
    Psql(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2';").arg(name, quoted), &bOk);
    return bOk;
}
