// What the tests of the database access layer (src/db) share: two databases
// made with isql-fb in a fresh folder (mode 0777), one WIN1252 and one UTF8,
// connections kept per database, and checks read through a connection apart.
#pragma once

#include "db/db.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace basedb {

// ISC_PASSWORD is the variable Firebird's own client tools read; unset and empty both fall back to
// the fixed value. createDb() and setup() share it, so script and connections log in alike.
inline QString password()
{
    const QByteArray env = qgetenv("ISC_PASSWORD");
    return env.isEmpty() ? QStringLiteral("qlwtrbzno") : QString::fromLocal8Bit(env);
}

// Runs in both databases right after CREATE DATABASE, so a column without a character set of its
// own follows the database: in UNI, W differs between the two while U is UTF8 in both. The NUMERIC
// columns of TIPOS cover the storage sizes of dialect 3: precision 4 fits 16 bits, 9 fits 32 bits,
// 15 and 18 need 64 bits.
inline const char *kSchema = R"SQL(
CREATE TABLE TIPOS (
    ID        INTEGER NOT NULL PRIMARY KEY,
    C_SMALL   SMALLINT,
    C_INT     INTEGER,
    C_BIG     BIGINT,
    C_N41     NUMERIC(4,1),
    C_N92     NUMERIC(9,2),
    C_N152    NUMERIC(15,2),
    C_N183    NUMERIC(18,3),
    C_D104    DECIMAL(10,4),
    C_FLOAT   FLOAT,
    C_DOUBLE  DOUBLE PRECISION,
    C_DATE    DATE,
    C_TIME    TIME,
    C_TS      TIMESTAMP,
    C_CHAR    CHAR(10),
    C_VC      VARCHAR(20),
    C_BLOB    BLOB SUB_TYPE TEXT,
    C_BOOL    BOOLEAN,
    C_DEF     VARCHAR(10) DEFAULT 'padrao'
);
CREATE TABLE SEMPK (A INTEGER, B VARCHAR(10));
CREATE TABLE NUMS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(30));
CREATE TABLE UNI (ID INTEGER NOT NULL PRIMARY KEY, W VARCHAR(60), U VARCHAR(60) CHARACTER SET UTF8);
CREATE TABLE LARGA (
    ID INTEGER NOT NULL PRIMARY KEY,
    I1 INTEGER, I2 INTEGER, I3 SMALLINT, I4 BIGINT,
    N1 NUMERIC(15,2), N2 NUMERIC(18,4), N3 NUMERIC(9,3), N4 NUMERIC(4,2),
    F1 DOUBLE PRECISION, F2 FLOAT,
    D1 DATE, D2 DATE, T1 TIME, S1 TIMESTAMP, S2 TIMESTAMP,
    V1 VARCHAR(10), V2 VARCHAR(60), V3 VARCHAR(100), V4 VARCHAR(200), V5 VARCHAR(1),
    C1 CHAR(2), C2 CHAR(20),
    B1 BLOB SUB_TYPE TEXT, L1 BOOLEAN,
    X1 INTEGER, X2 NUMERIC(15,2), X3 VARCHAR(40), X4 DATE, X5 DOUBLE PRECISION,
    Y1 INTEGER, Y2 NUMERIC(15,2), Y3 VARCHAR(40), Y4 DATE, Y5 DOUBLE PRECISION,
    Z1 INTEGER, Z2 NUMERIC(15,2), Z3 VARCHAR(40), Z4 DATE, Z5 DOUBLE PRECISION
);
COMMIT;
)SQL";

// A local TCP listener whose accept queue is full: further SYNs are dropped,
// so a connect to it waits like a connect to a silent host.
struct SilentListener {
    int listenFd = -1;
    std::vector<int> fillers;
    int port = 0;
    // Set last, so it stays false when bind or listen fails; port is then still 0.
    bool ok = false;
    SilentListener()
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port was left at 0, so the kernel picks a free port, read back below; backlog 0
        // keeps the accept queue as short as it can be.
        if (::bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listenFd, 0) != 0)
            return;
        socklen_t len = sizeof a;
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, because once the queue is full a blocking connect would hang here.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers.push_back(fd);
        }
        // Gives the handshakes time to settle before a test relies on the queue being full.
        QThread::msleep(200);
        ok = true;
    }
    ~SilentListener()
    {
        for (int fd : fillers)
            ::close(fd);
        if (listenFd >= 0)
            ::close(listenFd);
    }
};

} // namespace basedb

using namespace basedb;

// QtTest runs initTestCase() once before the tests, cleanup() after each and cleanupTestCase() at
// the end. The two databases live through all of them; only rows are deleted in between.
class BaseDb : public QObject {
    Q_OBJECT
protected:
    QTemporaryDir m_dir;
    QString m_w1252, m_utf8;   // attach strings ("127.0.0.1:/path")
    QString m_idsCleanup;
    // One connection per database for the checks (serverText, exec, cleanup)
    // and one for the tests whose subject is not the connection: attaching
    // costs far more than the statements of a check.
    std::map<QString, std::unique_ptr<db::Connection>> m_checkers, m_subjects;

    QString createDb(const QString &name, const QString &charset)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name + QStringLiteral(".fdb");
        const QString dsn = QStringLiteral("127.0.0.1:") + path;
        // The three-argument arg() replaces the markers in one pass, so a percent sign in the path
        // or password is not taken for a marker; the schema is appended afterwards and is not
        // scanned.
        QString script = QStringLiteral("SET NAMES UTF8;\nCREATE DATABASE '%1' USER 'SYSDBA' PASSWORD '%2' "
                                        "DEFAULT CHARACTER SET %3;\n")
                             .arg(dsn, password(), charset)
                         + QString::fromUtf8(kSchema);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8")});
        if (!p.waitForStarted())
            return QString();
        p.write(script.toUtf8());
        // End of input is what makes isql quit; without it the wait below would run into its
        // limit.
        p.closeWriteChannel();
        p.waitForFinished(60000);
        const QByteArray out = p.readAll();
        // isql carries on after a failed statement unless told to stop, so the output is searched
        // as well as the exit code. An empty string tells the caller that the database is not
        // usable.
        if (p.exitCode() != 0 || out.contains("Statement failed")) {
            qWarning() << out;
            return QString();
        }
        return dsn;
    }

    void setup(db::Connection &c, const QString &dsn)
    {
        c.setDatabase(dsn);
        c.setUser(QStringLiteral("SYSDBA"));
        c.setPassword(password());
    }

    db::Connection &shared(std::map<QString, std::unique_ptr<db::Connection>> &pool, const QString &dsn)
    {
        // operator[] adds an empty slot for a new dsn, which is filled once; later calls get the
        // same connection, with whatever state the previous user left on it.
        std::unique_ptr<db::Connection> &c = pool[dsn];
        if (!c) {
            c = std::make_unique<db::Connection>();
            setup(*c, dsn);
        }
        return *c;
    }
    db::Connection &subject(const QString &dsn) { return shared(m_subjects, dsn); }

    // Server-side text of one value (independent of our conversions), read
    // in a transaction of its own on a connection apart from the test's.
    QString serverText(const QString &dsn, const QString &sql)
    {
        db::Connection &c = shared(m_checkers, dsn);
        QString text;
        {
            // The inner block destroys the query before the commit that ends its transaction, so
            // the next call starts a new one and sees newer data.
            db::Query q(c);
            q.addSql(sql);
            q.open();
            text = q.eof() ? QStringLiteral("<none>") : (q.field(0).isNull() ? QStringLiteral("<null>") : q.field(0).asString());
        }
        c.commit();
        return text;
    }

    void exec(const QString &dsn, const QString &sql)
    {
        db::Connection &c = shared(m_checkers, dsn);
        db::Query q(c);
        q.addSql(sql);
        q.execSql();
    }

    static QString localized(QString canonical)
    {
        // '.' marks the decimal point in the table below; '-' the minus sign
        const QLocale l = QLocale::system();
        QString out;
        // Character by character, so a replaced sign is not looked at again: -1234.5 becomes
        // -1234,5 under a comma locale. No group separators are added.
        for (QChar ch : canonical) {
            if (ch == QLatin1Char('.'))
                out += l.decimalPoint();
            else if (ch == QLatin1Char('-'))
                out += l.negativeSign();
            else
                out += ch;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
        // The folder had to be opened up first: the server creates the file under its own user,
        // and QTemporaryDir makes folders that only their owner can enter.
        m_w1252 = createDb(QStringLiteral("w1252"), QStringLiteral("WIN1252"));
        QVERIFY2(!m_w1252.isEmpty(), "cannot create the WIN1252 database");
        m_utf8 = createDb(QStringLiteral("utf8"), QStringLiteral("UTF8"));
        QVERIFY2(!m_utf8.isEmpty(), "cannot create the UTF8 database");
    }

    void cleanupTestCase()
    {
        m_subjects.clear();
        m_checkers.clear();
    }

    void cleanup()
    {
        for (const QString &dsn : {m_w1252, m_utf8}) {
            // The try is inside the loop, so trouble in one database still leaves the other to be
            // emptied.
            try {
                db::Connection &c = shared(m_checkers, dsn);
                c.commit();   // a check that failed half-way
                db::Query q(c);
                for (const char *t : {"TIPOS", "SEMPK", "NUMS", "LARGA"}) {
                    q.setSql({QStringLiteral("DELETE FROM ") + QLatin1String(t)});
                    q.execSql();
                }
            } catch (const db::Error &e) {
                qWarning("cleanup: %s", qPrintable(e.message()));
            }
        }
    }

};
