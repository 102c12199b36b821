#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A real PostgreSQL server for tests, from the system's packages: its own cluster in a
// temporary folder, run as an unprivileged user (the server refuses root; as root the
// folder is handed to `nobody`), fsync off, on 127.0.0.1 at a free port and on a Unix
// socket in its folder. The superuser `postgres` connects without a password; every
// other role needs its password. It can be stopped, killed, hung and started again on
// the same port, with its data.
class CPostgresServer {
public:
    CPostgresServer();   // makes the cluster (initdb); not started
    ~CPostgresServer();  // kills it and removes its folder
    CPostgresServer(const CPostgresServer&) = delete;
    CPostgresServer& operator=(const CPostgresServer&) = delete;

    bool IsReady() const { return m_bInitialised; }   // the cluster was made
    const QString& Error() const { return m_strError; }

    bool Start();    // waits until it accepts connections
    void Stop();     // a fast shutdown, waited for
    void Kill();     // SIGKILL to the server and each of its processes
    void Hang();     // SIGSTOP to them all: the kernel accepts connections and data; nobody answers
    void Resume();   // SIGCONT
    bool IsRunning() const;

    int Port() const { return m_nPort; }
    QString SocketDir() const { return m_dir.path(); }
    // key=value connection strings to the database `postgres`
    QString TcpConnInfo(const QString& user = QStringLiteral("postgres")) const;
    QString SocketConnInfo(const QString& user = QStringLiteral("postgres")) const;

    // Runs SQL through psql as the superuser; the rows, fields separated by '|'.
    // *pOk false (and the error in Error()) when psql failed.
    QString Psql(const QString& sql, bool* pOk = nullptr);
    // A login role that needs this password (and owns nothing).
    bool CreateRole(const QString& name, const QString& password);

private:
    QString Bin(const char* program) const;
    bool RunAsServerUser(const QString& program, const QStringList& args);

    QTemporaryDir m_dir;
    QString m_strData;
    int m_nPort = 0;
    bool m_bInitialised = false;
    QString m_strError;
    std::unique_ptr<QProcess> m_pServer;
};
